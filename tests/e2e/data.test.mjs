// The data services end to end in the real window: sign in against the stand-in back
// end, write a project, see it at the remote document database, change it there, see
// the change locally; then start the program again with the services stopped and find
// the project offline. The services run at the addresses the web UI was built with.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, removeDirs } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { until } from '../lib/poll.mjs';
import { makeCertificate } from '../../services/docdb/certificate.mjs';
import { openRoute } from './lib/web.mjs';

const PHONE = '13800000003'; // 王芳, 组长 of the seeded company

describe('local data in the real window', () => {
  let services;
  let app;
  let dirs;
  let session;

  before(async () => {
    services = await startStandIns('data');
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
    if (dirs) removeDirs(dirs);
  });

  // Runs a script in the page with the data services at hand (`data`); `done` answers.
  const inPage = (body, ...args) =>
    app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       const data = window.__quorvantData;
       (async () => { ${body} })().then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (err) => done({ ok: false, error: String(err && (err.message || err)) }));`,
      ...args
    ).then((r) => {
      if (!r.ok) throw new Error('in page: ' + r.error);
      return r.value;
    });

  const remote = async (method, p, body) => {
    const r = await fetch(services.documentDatabasePlainUrl + p, {
      method,
      headers: { Authorization: session.token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };


  async function start(settings = services.shellSettings) {
    app = await launch({ name: 'data', dirs, settings, keepDirs: true });
    dirs = app.dirs;
    await openRoute(app, '/login');
    await app.waitFor('return !!window.__quorvantData', { timeout: 20000 });
  }

  test('a project written in the window replicates both ways', async () => {
    await start();
    // The sign-in the page does: the code request encrypted by the native library.
    const sent = await inPage(`return await data.apiService.register.sendMsgCode(args[0]);`, PHONE);
    const code = await services.smsCode(PHONE);
    assert.match(code, /^\d+$/);
    session = await inPage(
      `const reply = await data.apiService.login.login(args[0], args[1], args[2]);
       const { token, ...user } = reply;
       await data.authManager.setToken(token);
       await data.authManager.setUserInfo(user);
       data.projectService.init();
       return { token, uid: user.uid };`,
      PHONE, code, sent.no
    );
    assert.ok(session.token);

    const id = await inPage(
      `const r = await data.daos.projectDao.createFromObject({ name: '东山林场', uids: [args[0]] });
       return r.id;`,
      session.uid
    );
    assert.match(id, /^project_\d+_/);

    const pushed = await until('the project at the remote', async () => {
      const r = await remote('GET', `varnel_project/${id}`);
      return r.status === 200 && r.body;
    }, 60000);
    assert.equal(pushed.name, '东山林场');
    assert.equal(pushed.payload, undefined, 'the remote holds the plain document');

    const changed = await remote('PUT', `varnel_project/${id}`, { ...pushed, name: '西山林场' });
    assert.equal(changed.status, 201);
    const local = await until('the change in the window', () =>
      inPage(
        `const [p] = await data.daos.projectDao.findById(args[0]);
         return p && p.name === '西山林场' ? p : null;`,
        id
      ),
      60000
    );
    assert.equal(local.name, '西山林场');
    session.id = id;
  });

  // Everything the web view keeps on disk for this user (its databases, caches, logs),
  // read as bytes after the window closed: a right holder's identity number written
  // locally, changed and pulled back from the remote, stands nowhere in it; a control
  // value stored in the clear beside it is found, so the scan would see one.
  test('an identity number is nowhere in the files the window stores', async () => {
    assert.ok(session?.id, 'needs the project of the first test');
    const IDENTITY = '530102198803164417';
    const CONTROL = '530102197712309935';
    const recordId = await inPage(
      `const created = await data.daos.obligeeDao.createObligeeData({ projectId: args[0], obligeeName: '林秀英', obligeeId: args[1] });
       const [record] = await data.daos.obligeeDao.getObligeeByProjectId(args[0]);
       await data.daos.obligeeDao.updateObligee({ ...record, notes: '身份证 ' + args[1] });
       await new Promise((resolve, reject) => {
         const open = indexedDB.open('scan_control', 1);
         open.onupgradeneeded = () => open.result.createObjectStore('values');
         open.onerror = () => reject(open.error);
         open.onsuccess = () => {
           const tx = open.result.transaction('values', 'readwrite');
           tx.objectStore('values').put({ idNumber: args[2] }, 'control');
           tx.oncomplete = () => { open.result.close(); resolve(); };
           tx.onerror = () => reject(tx.error);
         };
       });
       return created.id;`,
      session.id, IDENTITY, CONTROL
    );
    const pushed = await until('the right holder at the remote', async () => {
      const r = await remote('GET', `varnel_obligee/${encodeURIComponent(recordId)}`);
      return r.status === 200 && r.body.notes ? r.body : null;
    }, 60000);
    assert.equal(pushed.obligeeId, IDENTITY);
    const changed = await remote('PUT', `varnel_obligee/${encodeURIComponent(recordId)}`, { ...pushed, obligeePhone: '13912345678' });
    assert.equal(changed.status, 201);
    await until('the remote change in the window', () =>
      inPage(
        `const [r] = await data.daos.obligeeDao.getObligeeByProjectId(args[0]);
         return r && r.obligeePhone === '13912345678' && r.obligeeId === args[1];`,
        session.id, IDENTITY
      ),
      60000
    );
    await app.close();
    app = null;

    const needles = (text) => [Buffer.from(text, 'latin1'), Buffer.from(text, 'utf16le')];
    const found = { identity: [], control: [] };
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.isFile()) {
          const bytes = fs.readFileSync(p);
          if (needles(IDENTITY).some((n) => bytes.includes(n))) found.identity.push(path.relative(dirs.root, p));
          if (needles(CONTROL).some((n) => bytes.includes(n))) found.control.push(path.relative(dirs.root, p));
        }
      }
    };
    walk(dirs.root);
    assert.ok(found.control.length > 0, 'the clear control value is found in the stored files');
    assert.deepEqual(found.identity, [], 'files holding the identity number in the clear');
    await start();
  });

  test('after a restart with the services stopped, the project is there offline', async () => {
    assert.ok(session?.id, 'needs the project of the previous test');
    await app.close();
    app = null;
    await services.stop();
    await start();
    const found = await inPage(
      `const user = await data.authManager.getUserInfo();
       if (!user) return { user: null };
       data.projectService.init();
       const [p] = await data.daos.projectDao.findById(args[0]);
       return { user: user.uid, name: p ? p.name : null };`,
      session.id
    );
    assert.deepEqual(found, { user: session.uid, name: '西山林场' });
  });

  test('the remote is trusted only with its own certificate', async () => {
    await app.close();
    app = null;
    removeDirs(dirs);
    dirs = null;
    await services.start();
    const other = path.join(services.dir, 'other-cert.pem');
    makeCertificate(other, path.join(services.dir, 'other-key.pem'), '127.0.0.1', 1);
    assert.ok(fs.existsSync(other));
    const reach = () =>
      inPage(
        `try { const r = await fetch(args[0] + '_up'); return r.status; } catch (err) { return 'refused'; }`,
        services.settings.documentDatabase.url
      );
    await start({ ...services.shellSettings, documentDatabase: { certificateFile: other } });
    assert.equal(await reach(), 'refused');
    await app.close();
    app = null;
    removeDirs(dirs);
    dirs = null;
    await start();
    assert.equal(await reach(), 200);
  });
});
