// The back end tried as a hostile member, a stranger and a careless client would try it:
// every refused call leaves the stored state exactly as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { api, encrypt, PHONES, raw, requestCode, signIn, startBackend } from './backend.mjs';

let b;
const who = {};
before(async () => {
  b = await startBackend();
  for (const [name, phone] of Object.entries(PHONES)) if (name !== 'disabled') who[name] = await signIn(b, phone);
});
after(async () => { await b?.cleanup(); });

// Everything a refused call could have touched, in both companies.
async function state() {
  const read = async (caller, p) => (await api(b, 'GET', p, { token: who[caller].token })).body;
  const out = {};
  for (const caller of ['admin', 'otherAdmin']) {
    out[caller] = {
      roster: await read(caller, '/company/user'),
      departments: await read(caller, '/company/department/list'),
      groups: await read(caller, '/company/access'),
      feedback: await read(caller, '/v1/feedback'),
    };
  }
  return out;
}

const uidOf = (name) => who[name].uid;
let deptA, groupA;

describe('the attack table', () => {
  before(async () => {
    deptA = (await api(b, 'GET', '/company/department/list', { token: who.admin.token })).body.data[0].id;
    groupA = (await api(b, 'GET', '/company/access', { token: who.admin.token })).body.data.find((g) => g.name === '组长').id;
  });

  // [what, caller (a name, a raw token or none), method, path, body, expected status]
  const rows = () => [
    // each right missing in turn: a read-only chief and a surveyor without any
    ...['chief', 'surveyor'].flatMap((c) => [
      [`${c} adds a member`, c, 'POST', '/company/user', { name: '新人', phone: '13512345670' }, 403],
      [`${c} changes a member`, c, 'PUT', '/company/user', { uid: uidOf('drafter'), position: '被改' }, 403],
      [`${c} deletes a member`, c, 'DELETE', `/company/user?id=${uidOf('drafter')}`, undefined, 403],
      [`${c} adds a department`, c, 'POST', '/company/department', { name: '黑部门' }, 403],
      [`${c} changes a department`, c, 'PUT', '/company/department', { id: deptA, name: '被改' }, 403],
      [`${c} deletes a department`, c, 'DELETE', `/company/department?id=${deptA}`, undefined, 403],
      [`${c} adds a group`, c, 'POST', '/company/access', { name: '黑组', access: {} }, 403],
      [`${c} changes a group`, c, 'PUT', '/company/access', { id: groupA, name: '被改' }, 403],
      [`${c} deletes a group`, c, 'DELETE', `/company/access?id=${groupA}`, undefined, 403],
    ]),
    ['a clerk makes someone system administrator', 'clerk', 'PUT', '/company/user', { uid: uidOf('surveyor'), accessId: -100 }, 422],
    ['a clerk changes the administrator', 'clerk', 'PUT', '/company/user', { uid: uidOf('admin'), position: 'x' }, 422],
    // the other company
    ['a stranger changes a member', 'otherClerk', 'PUT', '/company/user', { uid: uidOf('drafter'), position: '被改' }, 404],
    ['a stranger deletes a member', 'otherClerk', 'DELETE', `/company/user?id=${uidOf('drafter')}`, undefined, 404],
    ['a stranger places a member in their department', 'otherClerk', 'POST', '/company/user', { name: '混入', phone: '13512345671', departmentId: deptA }, 422],
    ['a stranger changes a department', 'otherClerk', 'PUT', '/company/department', { id: deptA, name: '被改' }, 404],
    ['a stranger deletes a department', 'otherClerk', 'DELETE', `/company/department?id=${deptA}`, undefined, 404],
    ['a stranger changes a group', 'otherClerk', 'PUT', '/company/access', { id: groupA, name: '被改' }, 404],
    ['a stranger deletes a group', 'otherClerk', 'DELETE', `/company/access?id=${groupA}`, undefined, 404],
    ['a stranger gives a member their group', 'otherAdmin', 'PUT', '/company/user', { uid: uidOf('otherClerk'), accessId: groupA }, 422],
    // tokens
    ['no token', null, 'POST', '/users/profile', { position: 'x' }, 401],
    ['a made-up token', 'token:' + 'f'.repeat(64), 'POST', '/users/profile', { position: 'x' }, 401],
    ['a token with a scheme and garbage', 'token:Bearer x', 'POST', '/v1/feedback', { feedback: 'x' }, 401],
    // bodies
    ['a body that is not JSON', 'admin', 'POST', '/company/department', '{"name":', 422],
    ['a JSON array', 'admin', 'POST', '/company/department', '[{"name":"x"}]', 422],
    ['deeply nested JSON', 'admin', 'POST', '/company/department', '{"name":' + '['.repeat(100000) + ']'.repeat(100000) + '}', 422],
    ['invalid UTF-8', 'surveyor', 'POST', '/users/profile', Buffer.from([...Buffer.from('{"position":"'), 0xe4, 0xb8, 0x22, 0x7d]), 422],
    ['a lone surrogate', 'surveyor', 'POST', '/users/profile', '{"position":"\\ud800"}', 422],
    ['an overlong encoding', 'surveyor', 'POST', '/users/profile', Buffer.from([...Buffer.from('{"position":"'), 0xc0, 0xaf, 0x22, 0x7d]), 422],
    // Declared over the limit: refused from the header, before a byte of the body is read.
    ['a body over the limit', 'admin', 'POST', '/v1/feedback', 'declared:{"feedback":"x"}', 413],
    ['a chunked body', 'admin', 'POST', '/v1/feedback', 'chunked:{"feedback":"x"}', 411],
    // paths
    ['a path that climbs', 'admin', 'GET', '/document/../../../etc/passwd.html', undefined, 404],
    ['an encoded climb', 'admin', 'GET', '/document/%2e%2e%2fkeys%2fprivate.pem', undefined, 404],
    ['dot segments', 'otherAdmin', 'GET', '/company/user/../../company/access/../user', undefined, 404],
    ['a department that is not a number', 'admin', 'GET', '/company/user?departmentId=1%20OR%201=1', undefined, 200],
  ];

  test('every row is refused and changes nothing', async () => {
    const before = await state();
    for (const [what, caller, method, p, body, status] of rows()) {
      const headers = {};
      if (caller) headers.Authorization = caller.startsWith('token:') ? caller.slice(6) : who[caller].token;
      let payload;
      if (body !== undefined) {
        headers['Content-Type'] = 'application/json';
        payload = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
        if (typeof payload === 'string' && payload.startsWith('chunked:')) {
          payload = payload.slice(8);
          headers['Transfer-Encoding'] = 'chunked';
        }
        if (typeof payload === 'string' && payload.startsWith('declared:')) {
          payload = payload.slice(9);
          headers['Content-Length'] = String(25 * 1024 * 1024);
        }
      }
      const r = await raw(b.url + p, { method, headers, body: payload });
      assert.equal(r.status, status, what);
      assert.deepEqual(await state(), before, `${what}: nothing changed`);
    }
  });
});

describe('text fields', () => {
  const big = '中'.repeat(3000);
  // [what, write (caller → request), read (the stored value), its limit in characters]
  const fields = [
    ['own position', () => api(b, 'POST', '/users/profile', { token: who.surveyor.token, body: { position: big } }),
      async () => (await api(b, 'GET', '/users/profile', { token: who.surveyor.token })).body.position, 200],
    ['own face', () => api(b, 'POST', '/users/profile', { token: who.surveyor.token, body: { face: big } }),
      async () => (await api(b, 'GET', '/users/profile', { token: who.surveyor.token })).body.face, 512],
    ['roster position', () => api(b, 'PUT', '/company/user', { token: who.admin.token, body: { uid: uidOf('drafter'), position: big } }),
      async () => (await api(b, 'GET', '/company/user', { token: who.admin.token })).body.data.find((m) => m.uid === uidOf('drafter')).position, 200],
    ['roster face', () => api(b, 'PUT', '/company/user', { token: who.admin.token, body: { uid: uidOf('drafter'), face: big } }),
      async () => (await api(b, 'GET', '/company/user', { token: who.admin.token })).body.data.find((m) => m.uid === uidOf('drafter')).face, 512],
    ['department note', () => api(b, 'PUT', '/company/department', { token: who.admin.token, body: { id: deptA, note: big } }),
      async () => (await api(b, 'GET', '/company/department/list', { token: who.admin.token })).body.data.find((d) => d.id === deptA).note, 1000],
    ['feedback contact', () => api(b, 'POST', '/v1/feedback', { token: who.reviewer.token, body: { feedback: 'x', contact: big } }),
      async () => (await api(b, 'GET', '/v1/feedback', { token: who.reviewer.token })).body.data[0].contact, 200],
    ['feedback attachment name', () => api(b, 'POST', '/v1/feedback', { token: who.reviewer.token, body: { feedback: 'x', attachment: [{ name: big, url: big }] } }),
      async () => (await api(b, 'GET', '/v1/feedback', { token: who.reviewer.token })).body.data[0].attachment[0].name, 255],
    ['feedback attachment address', () => api(b, 'POST', '/v1/feedback', { token: who.reviewer.token, body: { feedback: 'x', attachment: [{ name: 'a', url: big }] } }),
      async () => (await api(b, 'GET', '/v1/feedback', { token: who.reviewer.token })).body.data[0].attachment[0].url, 2048],
  ];

  test('are cut by characters, and everyone can still read the roster', async () => {
    for (const [what, write, read, limit] of fields) {
      assert.equal((await write()).status, 200, what);
      const stored = await read();
      assert.equal(stored, '中'.repeat(limit), what);
      for (const caller of ['admin', 'surveyor']) {
        assert.equal((await api(b, 'GET', '/company/user', { token: who[caller].token })).status, 200, `${what}: roster for ${caller}`);
      }
    }
    const again = await signIn(b, PHONES.surveyor);
    assert.equal(again.position, '中'.repeat(200), 'the member can still sign in');
  });

  test('bytes stored before the check are replied as U+FFFD, never as a failure', async () => {
    const file = path.join(b.dir, 'var/backend/backend.db');
    execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA busy_timeout=5000")
c.execute("UPDATE users SET position=CAST(X'E4B8' AS TEXT) WHERE uid=?", (int(sys.argv[2]),)); c.commit()`, file, String(uidOf('reviewer'))]);
    const r = await api(b, 'GET', '/company/user', { token: who.surveyor.token });
    assert.equal(r.status, 200);
    assert.equal(r.body.data.find((m) => m.uid === uidOf('reviewer')).position, '\ufffd');
  });
});

describe('sessions', () => {
  test('sign-out ends the token on the server', async () => {
    const s = await signIn(b, PHONES.leader);
    assert.equal((await api(b, 'POST', '/logout', { token: s.token })).status, 200);
    assert.equal((await api(b, 'GET', '/users/profile', { token: s.token })).status, 401);
    const r = await api(b, 'POST', '/login/refresh', { body: { uuid: 'test-device', uid: s.uid, token: s.token } });
    assert.equal(r.status, 401, 'a revoked token is not exchanged');
  });

  test('a disabled account is refused at once', async () => {
    const s = await signIn(b, PHONES.reviewer);
    assert.equal((await api(b, 'PUT', '/company/user', { token: who.admin.token, body: { uid: s.uid, status: -1 } })).status, 200);
    assert.equal((await api(b, 'GET', '/company/user', { token: s.token })).status, 401);
    await api(b, 'PUT', '/company/user', { token: who.admin.token, body: { uid: s.uid, status: 1 } });
    assert.equal((await api(b, 'GET', '/company/user', { token: s.token })).status, 401, 'enabling again does not revive old tokens');
  });

  test('a refreshed token is exchanged once, also by two refreshes at the same moment', async () => {
    const s = await signIn(b, PHONES.drafter);
    const body = { uuid: 'test-device', uid: s.uid, token: s.token };
    const answers = await Promise.all([1, 2, 3].map(() => api(b, 'POST', '/login/refresh', { body })));
    assert.deepEqual(answers.map((a) => a.status).sort(), [200, 401, 401]);
  });

  test('one code signs in once, also for two sign-ins at the same moment', async () => {
    const { code, no } = await requestCode(b, PHONES.chief);
    const body = { phone: PHONES.chief, code, no, uuid: 'x' };
    const answers = await Promise.all([1, 2, 3].map(() => api(b, 'POST', '/login', { body })));
    assert.equal(answers.filter((a) => a.body.token).length, 1);
  });
});

describe('QR sign-in', () => {
  let n = 2000000000;
  const open = async (uuid) => {
    const no = String(++n);
    assert.equal((await api(b, 'GET', `/login/qr?app=varnel&no=${no}&uuid=${uuid}`)).status, 200);
    return no;
  };
  const poll = (no, uuid) => api(b, 'GET', `/login/no?no=${no}&app=varnel&uuid=${uuid}`);

  test('the token goes only to the device that opened the code', async () => {
    const no = await open('mine');
    await api(b, 'POST', '/test/qr/scan', { body: { no, uid: uidOf('admin') } });
    await api(b, 'POST', '/test/qr/confirm', { body: { no } });
    for (const uuid of ['', 'theirs', 'MINE']) {
      const r = await poll(no, uuid);
      assert.deepEqual([r.status, r.body.code, r.body.token], [410, -1, undefined], uuid);
    }
    const mine = await poll(no, 'mine');
    assert.match(mine.body.token, /^[0-9a-f]{64}$/);
  });

  test('a code without a device is refused', async () => {
    assert.equal((await api(b, 'GET', '/login/qr?app=varnel&no=3000000001')).status, 422);
  });
});

describe('limits', () => {
  let strict;
  before(async () => { strict = await startBackend({ smsMaxPerClientPerHour: 4, qrMaxPerClientPerMinute: 3, smsMinIntervalSeconds: 60 }); });
  after(async () => { await strict?.cleanup(); });

  const sms = (phone, scene = 'login') => api(strict, 'POST', '/sms', {
    body: { data: encrypt(strict, JSON.stringify({ phone, app: 'varnel', scene })) },
  });

  test('one client cannot try numbers faster than the limits, registered or not', async () => {
    const phones = ['13600000001', PHONES.admin, '13600000002', PHONES.chief, '13600000003', PHONES.leader];
    const answers = [];
    for (const p of phones) answers.push((await sms(p, 'register')).status);
    assert.deepEqual(answers, [200, 200, 200, 200, 429, 429]);
    const again = await sms(PHONES.admin, 'register');
    assert.equal(again.status, 429, 'the per-number limit answers before anything about the number');
    assert.equal(again.body.registered, undefined);
  });

  test('QR codes: a few a minute per client', async () => {
    const answers = [];
    for (let i = 0; i < 5; i++) answers.push((await api(strict, 'GET', `/login/qr?app=varnel&no=${4000000000 + i}&uuid=d`)).status);
    assert.deepEqual(answers, [200, 200, 200, 429, 429]);
  });
});

describe('load from one member', () => {
  // A PNG that declares 6300 × 6300 pixels in a few kilobytes.
  function bomb() {
    const chunk = (type, data) => {
      const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
      const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(Buffer.concat([Buffer.from(type), data])) : 0);
      return Buffer.concat([len, Buffer.from(type), data, crc]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(6300, 0); ihdr.writeUInt32BE(6300, 4); ihdr[8] = 8; ihdr[9] = 0;
    const raw = zlib.deflateSync(Buffer.alloc(6301 * 6300));
    return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', raw), chunk('IEND', Buffer.alloc(0))]);
  }

  test('an image that declares too many pixels is refused and nobody waits for it', async () => {
    const { code, no } = await requestCode(b, '13612340001', 'register');
    const base64 = 'data:image/png;base64,' + bomb().toString('base64');
    const big = api(b, 'POST', '/register/license', { body: { code, no, base64 } });
    const health = await api(b, 'GET', '/healthz');
    assert.equal(health.status, 200);
    assert.deepEqual((await big).body, { code: -1, msg: '无法识别营业执照' });
  });

  test('slow clients do not keep the others waiting', async () => {
    const port = Number(new URL(b.url).port);
    const slow = [];
    for (let i = 0; i < 40; i++) {
      const s = net.connect(port, '127.0.0.1');
      s.on('error', () => {});
      s.write('POST /v1/feedback HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{');
      slow.push(s);
    }
    const drip = setInterval(() => slow.forEach((s) => s.write(' ')), 1000);
    try {
      await new Promise((r) => setTimeout(r, 200));
      const started = Date.now();
      assert.equal((await api(b, 'GET', '/healthz')).status, 200);
      assert.equal((await api(b, 'GET', '/company/user', { token: who.admin.token })).status, 200);
      assert.ok(Date.now() - started < 5000, 'answered while the slow clients drip');
    } finally {
      clearInterval(drip);
      slow.forEach((s) => s.destroy());
    }
  });
});
