// The stand-in back end and the document database gateway for one test suite or bench
// run: a temp folder with its own settings file (the repository's, with free loopback
// ports, test mode and the data folder inside the temp folder), started and stopped
// through each service's own service.sh.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { freePorts } from './ports.mjs';
import { signIn as backendSignIn } from '../../services/backend/test/backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
const run = promisify(execFile);

export { PHONES } from '../../services/backend/test/backend.mjs';

// Writes the settings and starts both services. `origins` are the CORS origins the
// page under test uses; `backend` overrides back-end settings.
export async function startServices({ origins = [], backend = {}, dir } = {}) {
  dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'qv-services-'));
  const base = JSON.parse(fs.readFileSync(path.join(top, 'settings.json'), 'utf8'));
  const [backendPort, dbPort] = await freePorts(2);
  const settings = {
    ...base,
    dataDir: 'var',
    cors: { allowedOrigins: [...new Set([...(base.cors?.allowedOrigins ?? []), ...origins])] },
    backend: {
      ...base.backend,
      url: `http://127.0.0.1:${backendPort}`, host: '127.0.0.1', port: backendPort,
      testMode: true, publicKeyFile: 'keys/public.pem',
      smsMinIntervalSeconds: 0, smsMaxPerHour: 100000, smsMaxPerClientPerHour: 100000,
      qrMaxPerClientPerMinute: 100000,
      ...backend,
    },
    documentDatabase: {
      ...base.documentDatabase,
      // Plain HTTP only: node's clients reach it without the TLS front's certificate.
      url: `http://127.0.0.1:${dbPort}/`, host: '127.0.0.1', port: dbPort, tlsPort: 0,
    },
  };
  const settingsFile = path.join(dir, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
  return servicesAt(settingsFile, { dir, owned: true }).start();
}

// The services of an existing settings file (e.g. the installed one, for the real window).
export function servicesAt(settingsFile, { dir = path.dirname(settingsFile), owned = false } = {}) {
  const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  const svc = (name, action) => run('bash', [path.join(top, 'services', name, 'service.sh'), action, settingsFile], { encoding: 'utf8' });
  const resolve = (p) => path.resolve(path.dirname(settingsFile), p);
  return {
    dir, settingsFile, settings,
    url: settings.backend.url,
    backendUrl: settings.backend.url,
    documentDatabaseUrl: settings.documentDatabase.url,
    publicKey: () => fs.readFileSync(resolve(settings.backend.publicKeyFile), 'utf8'),
    async startBackend() { await svc('backend', 'start'); },
    async stopBackend() { await svc('backend', 'stop'); },
    async startDocdb() { await svc('docdb', 'start'); },
    async stopDocdb() { await svc('docdb', 'stop'); },
    async start() {
      try {
        await this.startBackend();
        await this.startDocdb();
      } catch (err) {
        await this.cleanup();
        throw err;
      }
      return this;
    },
    async stop() {
      await Promise.allSettled([this.stopDocdb(), this.stopBackend()]);
    },
    async cleanup() {
      await this.stop();
      if (owned) fs.rmSync(dir, { recursive: true, force: true });
    },
    // A real SMS sign-in (code read from the test endpoint): {token, uid, companyId, ...}.
    signIn(phone) {
      return backendSignIn(this, phone);
    },
    // The remote document database as the page reaches it: the raw token, plain names.
    async remote(method, dbPath, token, body) {
      const headers = { Authorization: token };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const r = await fetch(this.documentDatabaseUrl + dbPath, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await r.text();
      let json;
      try { json = JSON.parse(text); } catch { /* not JSON */ }
      return { status: r.status, body: json, text };
    },
  };
}
