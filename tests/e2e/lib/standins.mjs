// The stand-in services for end-to-end runs, each run on loopback ports of its own
// (picked free, so test files run side by side), with a data folder of their own.
// The program learns the addresses from its settings file: pass services.shellSettings
// to launch({ settings }); the shell hands them to the page at start.
//
//   const services = await startStandIns('road', { backend: { smsMinIntervalSeconds: 0 } });  (back-end settings over the defaults)
//   startStandIns('menu', { staticHost: { update: { version: '1.2.0' } } })   the update the static host offers
//   services.settings            the settings object the services run with
//   services.shellSettings       what to merge into the program's settings (launch({ settings })):
//                                the services' addresses, the key file and the remote's certificate
//   services.documentDatabasePlainUrl  the remote document database over plain HTTP, for node
//   await services.smsCode(phone)  the last code the back end issued (test mode)
//   await services.api(path, { method, body, token })  JSON over HTTP to the back end
//   await services.stop() / services.start(); services.stopService('webhost') / startService(...)
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { freePorts } from '../../lib/ports.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../../..');

// The repository's settings with every service on the given free ports.
function onPorts(base, [backend, docdb, docdbTls, docdbInternal, web, tiles, tilesInternal]) {
  const at = (port, rest = '') => `http://127.0.0.1:${port}${rest}`;
  return {
    ...base,
    backend: { ...base.backend, url: at(backend), host: '127.0.0.1', port: backend },
    documentDatabase: {
      ...base.documentDatabase,
      url: `https://127.0.0.1:${docdbTls}/`,
      host: '127.0.0.1',
      port: docdb,
      tlsPort: docdbTls,
      internalPort: docdbInternal,
    },
    objectStore: { ...base.objectStore, publicBase: at(web, '/oss/'), writeBase: at(web, '/oss/') },
    staticHost: { ...base.staticHost, url: at(web, '/static/'), host: '127.0.0.1', port: web },
    tiles: { ...base.tiles, url: at(tiles), internalPort: tilesInternal },
    officeEditor: { ...base.officeEditor, sdkUrl: at(web, '/static/office/web-office-sdk.js') },
  };
}

export async function startStandIns(name, options = {}) {
  // A port picked free may be taken by another run before the service binds it:
  // one more try on fresh ports.
  try {
    return await startOnce(name, options);
  } catch (err) {
    console.warn(`stand-ins ${name}: ${err.message ?? err}; again on other ports`);
    return startOnce(name, options);
  }
}

async function startOnce(name, { backend = {}, staticHost = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qv-${name}-`));
  const base = onPorts(JSON.parse(fs.readFileSync(path.join(top, 'settings.json'), 'utf8')), await freePorts(7));
  const settings = {
    ...base,
    dataDir: path.join(dir, 'var'),
    backend: { ...base.backend, testMode: true, publicKeyFile: path.join(dir, 'var/backend/keys/public.pem'), ...backend },
    staticHost: { ...base.staticHost, ...staticHost },
    documentDatabase: {
      ...base.documentDatabase,
      certificateFile: path.join(dir, 'var/docdb/tls/cert.pem'),
      keyFile: path.join(dir, 'var/docdb/tls/key.pem'),
    },
  };
  const file = path.join(dir, 'settings.json');
  fs.writeFileSync(file, JSON.stringify(settings, null, 2));
  const svc = (action) => run('bash', [path.join(top, 'services/svc.sh'), action, file], { timeout: 120_000 });
  const one = (service, action) => run('bash', [path.join(top, 'services', service, 'service.sh'), action, file], { timeout: 120_000 });

  const api = async (route, { method = 'GET', body, token } = {}) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = token;
    const res = await fetch(settings.backend.url + route, { method, headers, body: body && JSON.stringify({ app: 'varnel', ...body }) });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      /* not JSON */
    }
    return { status: res.status, json, text };
  };

  const services = {
    dir,
    settings,
    settingsFile: file,
    // The program's own settings: the services' addresses, the same key file, and the
    // remote's certificate.
    shellSettings: {
      backend: { url: settings.backend.url, publicKeyFile: settings.backend.publicKeyFile },
      documentDatabase: { url: settings.documentDatabase.url, certificateFile: settings.documentDatabase.certificateFile },
      objectStore: { publicBase: settings.objectStore.publicBase, writeBase: settings.objectStore.writeBase },
      staticHost: { url: settings.staticHost.url },
      tiles: { url: settings.tiles.url },
      officeEditor: { sdkUrl: settings.officeEditor.sdkUrl },
    },
    // The remote document database for node's clients (the program uses the TLS front).
    documentDatabasePlainUrl: `http://${settings.documentDatabase.host}:${settings.documentDatabase.port}/`,
    api,
    async smsCode(phone) {
      const { json } = await api('/test/sms/last?phone=' + encodeURIComponent(phone));
      return json?.smsCode ?? json?.data?.smsCode;
    },
    // One service alone: 'backend', 'docdb' or 'webhost'.
    stopService: (service) => one(service, 'stop'),
    startService: (service) => one(service, 'start'),
    start: () => svc('start'),
    stop: () => svc('stop'),
    async close() {
      await svc('stop').catch(() => undefined);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await services.start();
  } catch (err) {
    // Leave nothing half started behind for the next suite to trip over.
    await services.close();
    throw err;
  }
  return services;
}
