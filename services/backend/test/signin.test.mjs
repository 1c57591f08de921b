import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { api, encrypt, ORIGIN, PHONES, requestCode, signIn, startBackend } from './backend.mjs';

let b;
before(async () => { b = await startBackend({ smsMaxAttempts: 3 }); });
after(async () => { await b?.cleanup(); });

describe('SMS code', () => {
  test('a code is issued for the decrypted request and the key pair stays out of reach', async () => {
    const { sent, code, no } = await requestCode(b, PHONES.leader);
    assert.equal(sent.status, 200);
    assert.equal(sent.body.registered, false);
    assert.match(no, /^[0-9a-f]{24}$/);
    assert.match(code, /^\d{5}$/);
    assert.match(b.output, new RegExp(`sms code for ${PHONES.leader} \\(login\\): ${code}`));
    const mode = fs.statSync(path.join(b.dir, 'var/backend/keys/private.pem')).mode & 0o777;
    assert.equal(mode, 0o600);
    assert.match(b.publicKey(), /BEGIN PUBLIC KEY/);
  });

  test('a request longer than one OAEP block is decrypted block by block', async () => {
    const { sent, code } = await requestCode(b, PHONES.chief, 'login', { pad: 'x'.repeat(500) });
    assert.equal(sent.status, 200);
    assert.match(code, /^\d{5}$/);
  });

  test('refusals are failures with a message, never 400 or 401', async () => {
    const cases = [
      { data: 'not base64 at all', msg: '请求内容无法解密' },
      { data: encrypt(b, JSON.stringify({ phone: '12345678901', app: 'varnel', scene: 'login' })), msg: '请输入正确的手机号' },
      { data: encrypt(b, JSON.stringify({ phone: '13612345678', app: 'varnel', scene: 'login' })), msg: '该手机号未注册' },
    ];
    for (const c of cases) {
      const r = await api(b, 'POST', '/sms', { body: { data: c.data } });
      assert.equal(r.status, 422, c.msg);
      assert.deepEqual(r.body, { code: -1, msg: c.msg });
    }
  });

  test('a malformed body is refused without 400', async () => {
    for (const p of ['/sms', '/login', '/login/refresh', '/register/license']) {
      const r = await fetch(b.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"phone":' });
      assert.equal(r.status, 422, p);
      assert.equal((await r.json()).code, -1);
    }
    const unknown = await api(b, 'GET', '/no/such/endpoint');
    assert.deepEqual([unknown.status, unknown.body.code], [404, -1]);
  });

  test('codes are rate-limited per phone and die with their time to live', async () => {
    const strict = await startBackend({ smsMinIntervalSeconds: 60, smsCodeTtlSeconds: 1 });
    try {
      const first = await requestCode(strict, PHONES.surveyor);
      assert.equal(first.sent.status, 200);
      const second = await requestCode(strict, PHONES.surveyor);
      assert.equal(second.sent.status, 429);
      assert.equal(second.sent.body.code, -1);
      assert.equal((await requestCode(strict, PHONES.drafter)).sent.status, 200, 'other phones go on');
      await new Promise((r) => setTimeout(r, 1100));
      const late = await api(strict, 'POST', '/login', { body: { phone: PHONES.surveyor, code: first.code, no: first.no, uuid: 'd' } });
      assert.deepEqual(late.body, { code: -1, msg: '验证码已过期，请重新获取' });
    } finally { await strict.cleanup(); }
  });
});

describe('sign-in with the code', () => {
  const login = (phone, code, no) => api(b, 'POST', '/login', { body: { phone, code, no, uuid: 'dev-1' } });

  test('returns the token and the whole UserInfo', async () => {
    const { code, no } = await requestCode(b, PHONES.leader);
    const r = await login(PHONES.leader, code, no);
    assert.equal(r.status, 200);
    assert.match(r.body.token, /^[0-9a-f]{64}$/);
    assert.equal(r.body.nickname, '王芳');
    assert.equal(r.body.phone, PHONES.leader);
    assert.equal(r.body.company, '云南青林地籍测绘有限公司');
    assert.equal(typeof r.body.companyId, 'number');
    assert.equal(r.body.access.name, '组长');
    assert.deepEqual(r.body.access.power['项目'], { read: true, modify: true, add: true, del: true });
    assert.deepEqual(r.body.access.power['权限组'], { read: false, modify: false, add: false, del: false });
    assert.equal(r.body.department, '外业组');
    assert.equal(r.body.status, 1);
    assert.equal(r.body.lastIp, '127.0.0.1');
  });

  test('the company system administrator has accessId -100 and every power', async () => {
    const info = await signIn(b, PHONES.admin);
    assert.equal(info.accessId, -100);
    assert.equal(info.access.name, '系统管理员');
    for (const m of ['项目', '花名册', '部门管理', '权限组', '模板'])
      assert.deepEqual(info.access.power[m], { read: true, modify: true, add: true, del: true });
  });

  test('a code works once', async () => {
    const { code, no } = await requestCode(b, PHONES.drafter);
    assert.ok((await login(PHONES.drafter, code, no)).body.token);
    const again = await login(PHONES.drafter, code, no);
    assert.equal(again.status, 200);
    assert.equal(again.body.code, -1);
    assert.equal(again.body.token, undefined);
  });

  test('wrong codes count, and the code is void after the attempt limit', async () => {
    const { code, no } = await requestCode(b, PHONES.reviewer);
    const wrong = code === '00000' ? '11111' : '00000';
    for (let i = 0; i < 3; i++) assert.equal((await login(PHONES.reviewer, wrong, no)).body.msg, '验证码错误');
    const late = await login(PHONES.reviewer, code, no);
    assert.equal(late.body.code, -1);
    assert.match(late.body.msg, /次数过多/);
  });

  test('an expired code is refused', async () => {
    const { code, no } = await requestCode(b, PHONES.chief);
    await api(b, 'POST', '/test/sms/expire', { body: { no } });
    const r = await login(PHONES.chief, code, no);
    assert.equal(r.status, 200);
    assert.match(r.body.msg, /过期/);
  });

  test('the code is tied to its phone and its request number', async () => {
    const { code, no } = await requestCode(b, PHONES.surveyor);
    assert.equal((await login(PHONES.chief, code, no)).body.code, -1);
    assert.equal((await login(PHONES.surveyor, code, 'sdfds')).body.code, -1);
    assert.ok((await login(PHONES.surveyor, code, no)).body.token, 'still usable by its owner');
  });

  test('a disabled user is refused', async () => {
    const { code, no } = await requestCode(b, PHONES.disabled);
    const r = await login(PHONES.disabled, code, no);
    assert.deepEqual(r.body, { code: -1, msg: '账号已被禁用' });
  });
});

describe('tokens', () => {
  test('the profile names the company and answers 401 to a bad token', async () => {
    const info = await signIn(b, PHONES.surveyor);
    const r = await api(b, 'GET', '/users/profile', { token: info.token });
    assert.equal(r.status, 200);
    assert.equal(r.body.companyId, info.companyId);
    assert.equal(r.body.data.uid, info.uid);
    for (const token of [undefined, 'nonsense', info.token.slice(0, -1) + (info.token.endsWith('0') ? '1' : '0')])
      assert.equal((await api(b, 'GET', '/users/profile', { token })).status, 401);
  });

  test('refresh exchanges the token of that uid only', async () => {
    const info = await signIn(b, PHONES.chief);
    const other = await signIn(b, PHONES.leader);
    const wrong = await api(b, 'POST', '/login/refresh', { token: info.token, body: { uuid: 'test-device', uid: other.uid, token: info.token } });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body.token, undefined);
    const r = await api(b, 'POST', '/login/refresh', { token: info.token, body: { uuid: 'test-device', uid: info.uid, token: info.token } });
    assert.equal(r.status, 200);
    assert.match(r.body.token, /^[0-9a-f]{64}$/);
    assert.equal((await api(b, 'GET', '/users/profile', { token: info.token })).status, 401, 'old token revoked');
    assert.equal((await api(b, 'GET', '/users/profile', { token: r.body.token })).status, 200);
  });

  test('an expired token is refused with 401 and can still be exchanged', async () => {
    const info = await signIn(b, PHONES.reviewer);
    await api(b, 'POST', '/test/token/expire', { body: { token: info.token } });
    assert.equal((await api(b, 'GET', '/company/user', { token: info.token })).status, 401);
    const elsewhere = await api(b, 'POST', '/login/refresh', { body: { uuid: 'another-device', uid: info.uid, token: info.token } });
    assert.equal(elsewhere.status, 401, 'only on the device it was issued to');
    const r = await api(b, 'POST', '/login/refresh', { body: { uuid: 'test-device', uid: info.uid, token: info.token } });
    assert.ok(r.body.token);
  });

  test('a restart keeps users and tokens', async () => {
    const info = await signIn(b, PHONES.drafter);
    const admin = await signIn(b, PHONES.admin);
    const added = await api(b, 'POST', '/company/user', { token: admin.token, body: { name: '重启前', phone: '13512340000' } });
    assert.equal(added.status, 200);
    await b.restart();
    const r = await api(b, 'GET', '/users/profile', { token: info.token });
    assert.equal(r.status, 200);
    assert.equal(r.body.nickname, '陈静');
    const roster = (await api(b, 'GET', '/company/user', { token: admin.token })).body.data;
    assert.ok(roster.some((m) => m.uid === added.body.data.uid && m.phone === '13512340000'));
  });
});

describe('QR sign-in', () => {
  let n = 1000000000;
  const open = async () => {
    const no = String(++n);
    const img = await api(b, 'GET', `/login/qr?app=varnel&no=${no}&uuid=dev-qr`);
    assert.equal(img.status, 200);
    assert.equal(img.headers.get('content-type'), 'image/png');
    assert.equal(img.bytes.subarray(1, 4).toString(), 'PNG');
    return no;
  };
  const poll = (no, uuid = 'dev-qr') => api(b, 'GET', `/login/no?no=${no}&app=varnel&uuid=${uuid}`);
  const step = (what, body) => api(b, 'POST', `/test/qr/${what}`, { body });

  test('waiting, scanned, confirmed: the token is delivered once', async () => {
    const admin = await signIn(b, PHONES.admin);
    const no = await open();
    assert.deepEqual((await poll(no)).body, { code: 0, msg: '等待扫码' });
    assert.equal((await step('scan', { no, uid: admin.uid })).status, 200);
    const scanned = await poll(no);
    assert.equal(scanned.status, 200);
    assert.equal(scanned.body.code, 2);
    await step('confirm', { no });
    const done = await poll(no);
    assert.equal(done.status, 200);
    assert.match(done.body.token, /^[0-9a-f]{64}$/);
    assert.equal(done.body.accessId, -100);
    const again = await poll(no);
    assert.equal(again.status, 410);
    assert.equal(again.body.code, -1);
    assert.equal(again.body.token, undefined);
  });

  test('refused and expired codes are failures with code -2 and -1', async () => {
    const refused = await open();
    await step('refuse', { no: refused });
    assert.deepEqual([(await poll(refused)).status, (await poll(refused)).body.code], [410, -2]);
    const expired = await open();
    await step('expire', { no: expired });
    assert.deepEqual([(await poll(expired)).status, (await poll(expired)).body.code], [410, -1]);
    assert.equal((await poll('123')).body.code, -1, 'unknown number');
  });

  test('a confirmed code of a disabled user gives no token', async () => {
    const no = await open();
    const disabledUid = (await api(b, 'GET', '/company/user', { token: (await signIn(b, PHONES.admin)).token }))
      .body.data.find((m) => m.phone === PHONES.disabled).uid;
    await step('scan', { no, uid: disabledUid });
    await step('confirm', { no });
    const r = await poll(no);
    assert.equal(r.body.code, -2);
    assert.equal(r.body.token, undefined);
  });

  test('a number belongs to the device that opened it', async () => {
    const no = await open();
    const other = await api(b, 'GET', `/login/qr?app=varnel&no=${no}&uuid=another-device`);
    assert.equal(other.status, 409);
  });
});

describe('the shell origin', () => {
  test('preflight names Authorization and Content-Type and reflects the allowed origin', async () => {
    const r = await fetch(`${b.url}/company/user`, {
      method: 'OPTIONS',
      headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
    assert.match(r.headers.get('access-control-allow-headers'), /Authorization/);
    assert.match(r.headers.get('access-control-allow-headers'), /Content-Type/);
    assert.match(r.headers.get('access-control-allow-methods'), /DELETE/);
    const plain = await api(b, 'GET', '/china', { headers: { Origin: ORIGIN } });
    assert.equal(plain.headers.get('access-control-allow-origin'), ORIGIN);
  });

  test('other origins get no CORS grant', async () => {
    const r = await fetch(`${b.url}/login`, { method: 'OPTIONS', headers: { Origin: 'http://evil.example' } });
    assert.equal(r.status, 403);
    assert.equal(r.headers.get('access-control-allow-origin'), null);
  });
});

describe('outside test mode', () => {
  test('there is no code endpoint; the stand-in SMS gateway writes the code to the log', async () => {
    const prod = await startBackend({ testMode: false });
    try {
      const { sent } = await requestCode(prod, PHONES.leader);
      assert.equal(sent.status, 200);
      assert.ok(sent.body.no);
      assert.equal((await api(prod, 'GET', `/test/sms/last?phone=${PHONES.leader}`)).status, 404);
      assert.equal((await api(prod, 'POST', '/test/qr/scan', { body: {} })).status, 404);
      assert.match(prod.output, new RegExp(`sms code for ${PHONES.leader} \\(login\\): \\d{5}`));
    } finally { await prod.cleanup(); }
  });
});
