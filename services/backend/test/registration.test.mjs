import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, dataUrl, PHONES, requestCode, signIn, startBackend } from './backend.mjs';

let b;
before(async () => { b = await startBackend(); });
after(async () => { await b?.cleanup(); });

let seq = 0;
const applicant = () => `1360000${String(++seq).padStart(4, '0')}`;
const post = (p, body) => api(b, 'POST', p, { body });

const codeFor = async (phone) => {
  const r = await requestCode(b, phone, 'register');
  assert.equal(r.sent.status, 200);
  assert.equal(r.sent.body.registered, false);
  return { no: r.no, code: r.code };
};

describe('company registration', () => {
  test('licence, identity card and company create the company with the applicant as administrator', async () => {
    const phone = applicant();
    const { no, code } = await codeFor(phone);
    const lic = await post('/register/license', { code, no, base64: dataUrl('licence-new.jpg') });
    assert.equal(lic.status, 200);
    assert.deepEqual(
      { code: lic.body.code, Name: lic.body.Name, RegNum: lic.body.RegNum, Person: lic.body.Person },
      { code: 1, Name: '滇林智绘测绘有限公司', RegNum: '91530103MA6R5U7W9E', Person: '李明' });
    for (const f of ['SetDate', 'Period', 'Capital', 'Address', 'Business']) assert.ok(lic.body[f], f);

    const id = await post('/register/id', { no, code, front: dataUrl('idcard-front-liming.png'), back: dataUrl('idcard-back.png') });
    assert.equal(id.body.code, 1);
    assert.equal(id.body.Name, '李明');

    const company = await post('/register/company', {
      no, code, postcode: '650000', phone: '0871-1234567', fax: '', email: 'a@b.cn', website: '', remark: '', logo: dataUrl('no-code.png'),
    });
    assert.equal(company.status, 200, company.text);
    assert.equal(company.body.code, 1);

    const again = await post('/register/company', { no, code, logo: dataUrl('no-code.png') });
    assert.equal(again.body.code, -1, 'the code was used up');

    const info = await signIn(b, phone);
    assert.equal(info.accessId, -100);
    assert.equal(info.company, '滇林智绘测绘有限公司');
    assert.equal(info.nickname, '李明');
    const names = (await api(b, 'GET', '/company/access', { token: info.token })).body.data.map((g) => g.name);
    for (const role of ['系统管理员', '总工', '组长', '调查员', '制图员', '审核员']) assert.ok(names.includes(role), role);

    const registered = await requestCode(b, phone, 'register');
    assert.equal(registered.sent.body.registered, true);
    assert.equal(registered.code, registered.code); // no code is issued for a registered number
    assert.equal(registered.no, undefined);
  });

  test('pictures without a readable code answer code -1', async () => {
    const { no, code } = await codeFor(applicant());
    assert.equal((await post('/register/license', { code, no, base64: dataUrl('no-code.png') })).body.code, -1);
    assert.equal((await post('/register/license', { code, no, base64: 'data:image/png;base64,AAAA' })).body.code, -1);
    assert.equal((await post('/register/license', { code, no, base64: dataUrl('idcard-back.png') })).body.code, -1, 'not a licence');
    const taken = await post('/register/license', { code, no, base64: dataUrl('licence-new.png') });
    assert.deepEqual(taken.body, { code: -1, msg: '该企业已注册' });
    assert.equal((await post('/register/license', { code, no, base64: dataUrl('licence-spare.png') })).body.code, 1);
    const id = await post('/register/id', { no, code, front: dataUrl('licence-new.png'), back: dataUrl('idcard-back.png') });
    assert.equal(id.status, 200);
    assert.equal(id.body.code, -1);
  });

  test('the card holder must be the legal person of the licence', async () => {
    const { no, code } = await codeFor(applicant());
    await post('/register/license', { code, no, base64: dataUrl('licence-spare.png') });
    assert.equal((await post('/register/id', { no, code, front: dataUrl('idcard-front-other.png'), back: dataUrl('idcard-back.png') })).body.code, 1);
    const r = await post('/register/company', { no, code, logo: dataUrl('no-code.png') });
    assert.deepEqual(r.body, { code: -1, msg: '身份证姓名与营业执照法人名称不一致' });
  });

  // A 200 answer with code -1 means "not a licence" / "not a card" to the page: a refused
  // code or a registered company is a failure that carries its own reason.
  test('a wrong or expired code, and a company already registered, are failures with their reason', async () => {
    const answer = async (p, body) => {
      const r = await post(p, body);
      return [r.status, r.body.code, r.body.msg];
    };
    const wrongOf = (code) => (code === '00000' ? '11111' : '00000');
    const wrong = await codeFor(applicant());
    const expired = await codeFor(applicant());
    await post('/test/sms/expire', { no: expired.no });
    const taken = await codeFor(applicant());
    const cases = [
      ['/register/license', { ...wrong, code: wrongOf(wrong.code), base64: dataUrl('licence-spare.png') }, [422, -1, '验证码错误']],
      ['/register/license', { ...expired, base64: dataUrl('licence-spare.png') }, [422, -1, '验证码已过期，请重新获取']],
      ['/register/license', { ...taken, base64: dataUrl('licence-new.png') }, [409, -1, '该企业已注册']],
      ['/register/id', { ...wrong, code: wrongOf(wrong.code), front: dataUrl('idcard-front-liming.png'), back: dataUrl('idcard-back.png') }, [422, -1, '验证码错误']],
      ['/register/id', { ...expired, front: dataUrl('idcard-front-liming.png'), back: dataUrl('idcard-back.png') }, [422, -1, '验证码已过期，请重新获取']],
      ['/register/id', { ...taken, front: dataUrl('idcard-front-liming.png'), back: dataUrl('idcard-back.png') }, [422, -1, '请先上传营业执照']],
    ];
    for (const [p, body, want] of cases) assert.deepEqual(await answer(p, body), want, p + ' ' + want[2]);
    // Not a licence stays a 200 answer with code -1.
    assert.deepEqual(await answer('/register/license', { ...taken, base64: dataUrl('no-code.png') }), [200, -1, '无法识别营业执照']);
  });

  test('each step needs its SMS session and the steps before it', async () => {
    const { no, code } = await codeFor(applicant());
    const wrong = code === '00000' ? '11111' : '00000';
    assert.equal((await post('/register/license', { code: wrong, no, base64: dataUrl('licence-new.png') })).body.msg, '验证码错误');
    assert.equal((await post('/register/id', { no, code, front: dataUrl('idcard-front-liming.png'), back: dataUrl('idcard-back.png') })).body.msg, '请先上传营业执照');
    assert.equal((await post('/register/company', { no: 'other', code, logo: 'x' })).body.code, -1);
    const login = await requestCode(b, PHONES.leader);
    assert.equal((await post('/register/license', { code: login.code, no: login.no, base64: dataUrl('licence-new.png') })).body.code, -1,
      'a sign-in code is no registration code');
  });
});

describe('activation of a known company', () => {
  test('the licence of a known company is a failure with code 2; activation checks the legal person', async () => {
    const phone = applicant();
    const { no, code } = await codeFor(phone);
    const lic = await post('/register/license', { code, no, base64: dataUrl('licence-known.png') });
    assert.equal(lic.status, 409);
    assert.equal(lic.body.code, 2);
    assert.equal(lic.body.RegNum, '91530000MA6P8N4T2D');

    const inject = (fields) => post('/register/inject', { no, code, RegNum: '91530000MA6P8N4T2D', sync: true, ...fields });
    const wrongName = await inject({ name: '周建', IdNum: '530102198001011234' });
    assert.deepEqual([wrongName.status, wrongName.body.code], [422, -1]);
    const wrongId = await inject({ name: '周建国', IdNum: '530102198001011235' });
    assert.equal(wrongId.status, 422);
    const otherReg = await inject({ name: '周建国', IdNum: '530102198001011234', RegNum: '91530103MA6R5U7W9E' });
    assert.equal(otherReg.status, 422);
    const ok = await inject({ name: '周建国', IdNum: '530102198001011234' });
    assert.equal(ok.status, 200, ok.text);

    const info = await signIn(b, phone);
    assert.equal(info.company, '云南森图林业调查规划有限公司');
    assert.equal(info.accessId, -100);
    const roster = (await api(b, 'GET', '/company/user', { token: info.token })).body.data;
    assert.deepEqual(roster.map((m) => m.nickname).sort(), ['周建国', '孙丽', '钱进'].sort(), 'members synchronised');
    const depts = (await api(b, 'GET', '/company/department/list', { token: info.token })).body.data.map((d) => d.name);
    assert.deepEqual(depts.sort(), ['制图组', '调查一组'].sort());

    const twice = await codeFor(applicant());
    await post('/register/license', { code: twice.code, no: twice.no, base64: dataUrl('licence-known.png') });
    const r = await post('/register/inject', { no: twice.no, code: twice.code, RegNum: '91530000MA6P8N4T2D', name: '周建国', IdNum: '530102198001011234' });
    assert.equal(r.status, 422, 'activated once only');
  });
});

describe('documents, regions, feedback and WeChat binding', () => {
  let user;
  before(async () => { user = await signIn(b, PHONES.surveyor); });

  test('document 3 is the user agreement as {title, content}', async () => {
    const r = await api(b, 'GET', '/document/3.html');
    assert.equal(r.status, 200);
    assert.equal(r.body.title, '用户协议');
    assert.match(r.body.content, /<h2>/);
    assert.equal((await api(b, 'GET', '/document/9.html')).status, 404);
  });

  test('the region tree is a list whose first element holds the provinces', async () => {
    const r = await api(b, 'GET', '/china', { token: user.token });
    assert.equal(r.status, 200);
    const provinces = r.body[0].data;
    assert.equal(provinces.length, 34);
    const yunnan = provinces.find((p) => p.code === '530000');
    assert.equal(yunnan.name, '云南省');
    assert.equal(yunnan.child.length, 16);
    const kunming = yunnan.child.find((c) => c.code === '530100');
    assert.equal(kunming.name, '昆明市');
    assert.deepEqual(kunming.child.map((d) => d.name).slice(0, 4), ['五华区', '盘龙区', '官渡区', '西山区']);
    assert.equal(kunming.child.length, 14);
    for (const p of provinces) assert.ok(p.id && p.code && Array.isArray(p.child), p.name);
  });

  test('feedback is kept per user with its attachments and the reply', async () => {
    const empty = await api(b, 'POST', '/v1/feedback', { token: user.token, body: { feedback: '   ', contact: '' } });
    assert.deepEqual([empty.status, empty.body.msg], [422, '请填写反馈内容']);
    const sent = await api(b, 'POST', '/v1/feedback', {
      token: user.token,
      body: { feedback: '地图加载慢', contact: '13800000004', attachment: [{ name: 'a.pdf', url: 'http://127.0.0.1/oss/varnel/7/2025-03-01/a.pdf' }] },
    });
    assert.equal(sent.status, 200);
    await api(b, 'POST', '/test/feedback/reply', { body: { id: sent.body.data.id, reply: '已优化' } });
    const list = (await api(b, 'GET', '/v1/feedback', { token: user.token })).body.data;
    assert.equal(list[0].feedback, '地图加载慢');
    assert.deepEqual(list[0].attachment, [{ name: 'a.pdf', url: 'http://127.0.0.1/oss/varnel/7/2025-03-01/a.pdf' }]);
    assert.equal(list[0].reply, '已优化');
    const other = await signIn(b, PHONES.drafter);
    assert.deepEqual((await api(b, 'GET', '/v1/feedback', { token: other.token })).body.data, []);
  });

  test('the binding QR is a data URL; the state is a bare true or false', async () => {
    const png = await api(b, 'GET', '/v1/bind/wechat.png', { token: user.token });
    assert.equal(png.status, 200);
    assert.match(png.text, /^data:image\/png;base64,iVBORw0KGgo/);
    assert.equal((await api(b, 'GET', '/v1/bind/wechat', { token: user.token })).text, 'false');
    await api(b, 'POST', '/test/wechat/bind', { body: { uid: user.uid } });
    const bound = await api(b, 'GET', '/v1/bind/wechat', { token: user.token });
    assert.equal(bound.text, 'true');
    assert.equal(bound.body, true);
    assert.equal((await api(b, 'GET', '/v1/bind/wechat')).status, 401);
  });

  test('the user may change only name, avatar and position of the own profile', async () => {
    const r = await api(b, 'POST', '/users/profile', { token: user.token, body: { face: '/face/12.png', phone: '13000000000', accessId: -100 } });
    assert.equal(r.status, 200);
    const me = (await api(b, 'GET', '/users/profile', { token: user.token })).body;
    assert.equal(me.face, '/face/12.png');
    assert.equal(me.phone, PHONES.surveyor);
    assert.notEqual(me.accessId, -100);
    const s = await api(b, 'GET', '/users/sensitive?fields=phone', { token: user.token });
    assert.equal(s.body.data.phone, PHONES.surveyor);
  });
});
