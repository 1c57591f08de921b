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
