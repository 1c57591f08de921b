import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, PHONES, signIn, startBackend } from './backend.mjs';

let b;
const who = {}; // signed-in users by role
let phoneSeq = 0;
const newPhone = () => `1350000${String(++phoneSeq).padStart(4, '0')}`;

// Every answer to a signed-in caller: never 400, never 401 (that would sign the page out).
const seen = [];
const call = async (user, method, p, body) => {
  const r = await api(b, method, p, { token: user?.token, body });
  if (user) seen.push({ method, p, status: r.status });
  return r;
};
const members = async (user = who.admin) => (await call(user, 'GET', '/company/user')).body.data;
const member = async (uid) => (await members()).find((m) => m.uid === uid);
const groups = async (user = who.admin) => (await call(user, 'GET', '/company/access')).body.data;
const departments = async (user = who.admin) => (await call(user, 'GET', '/company/department/list')).body.data;

const addMember = async (fields = {}) => {
  const g = (await groups()).find((x) => x.name === '调查员');
  const r = await call(who.admin, 'POST', '/company/user', {
    name: '临时成员', phone: newPhone(), accessId: g.id, departmentId: '', face: '/face/3.png', position: '调查员', ...fields,
  });
  assert.equal(r.status, 200, r.text);
  return r.body.data.uid;
};
const addDepartment = async (fields = {}) => {
  const r = await call(who.admin, 'POST', '/company/department', { name: `部门${++phoneSeq}`, did: -1, userIds: [], ...fields });
  assert.equal(r.status, 200, r.text);
  return r.body.data.id;
};
const addGroup = async (name = `权限组${++phoneSeq}`) => {
  const r = await call(who.admin, 'POST', '/company/access', { name, access: {} });
  assert.equal(r.status, 200, r.text);
  return r.body.data.id;
};

before(async () => {
  b = await startBackend();
  for (const [role, phone] of Object.entries(PHONES)) if (role !== 'disabled') who[role] = await signIn(b, phone);
});
after(async () => { await b?.cleanup(); });

// (endpoint, method, right) × (user with the right, user without it, user of another company, no token)
const matrix = [
  { name: 'POST /company/user', right: '花名册 add', other: 'own',
    req: async () => ['POST', '/company/user', { name: '新成员', phone: newPhone(), position: '调查员' }],
    check: async (r) => assert.equal(typeof r.body.data.uid, 'number') },
  { name: 'PUT /company/user', right: '花名册 modify', other: 404,
    req: async () => ['PUT', '/company/user', { uid: await addMember(), position: '组员' }],
    intact: async ([, , body]) => assert.equal((await member(body.uid)).position, '调查员') },
  { name: 'DELETE /company/user', right: '花名册 del', other: 404,
    req: async () => { const uid = await addMember(); return ['DELETE', `/company/user?id=${uid}`, undefined, uid]; },
    intact: async ([, , , uid]) => assert.ok(await member(uid)) },
  { name: 'POST /company/department', right: '部门管理 add', other: 'own',
    req: async () => ['POST', '/company/department', { name: `新部门${++phoneSeq}`, did: -1, userIds: [] }] },
  { name: 'PUT /company/department', right: '部门管理 modify', other: 404,
    req: async () => ['PUT', '/company/department', { id: await addDepartment({ note: '原职责' }), note: '新职责' }],
    intact: async ([, , body]) => assert.equal((await departments()).find((d) => d.id === body.id).note, '原职责') },
  { name: 'DELETE /company/department', right: '部门管理 del', other: 404,
    req: async () => { const id = await addDepartment(); return ['DELETE', `/company/department?id=${id}`, undefined, id]; },
    intact: async ([, , , id]) => assert.ok((await departments()).some((d) => d.id === id)) },
  { name: 'POST /company/access', right: '权限组 add', other: 'own',
    req: async () => ['POST', '/company/access', { name: `新权限组${++phoneSeq}`, access: {} }] },
  { name: 'PUT /company/access', right: '权限组 modify', other: 404,
    req: async () => { const name = `待改名${++phoneSeq}`; return ['PUT', '/company/access', { id: await addGroup(name), name: `已改名${phoneSeq}` }, name]; },
    intact: async ([, , body, name]) => assert.equal((await groups()).find((g) => g.id === body.id).name, name) },
  { name: 'DELETE /company/access', right: '权限组 del', other: 404,
    req: async () => { const id = await addGroup(); return ['DELETE', `/company/access?id=${id}`, undefined, id]; },
    intact: async ([, , , id]) => assert.ok((await groups()).some((g) => g.id === id)) },
  { name: 'GET /company/department/user', right: '部门管理 read', other: 'own',
    req: async () => ['GET', '/company/department/user'],
    check: async (r) => assert.ok(r.body.data.some((d) => d.name === '技术部' && d.children.length === 2)) },
  { name: 'GET /company/department', right: '部门管理 read', other: 'own', req: async () => ['GET', '/company/department'] },
  { name: 'GET /company/department/list', right: '部门管理 read', other: 'own', req: async () => ['GET', '/company/department/list'] },
  { name: 'GET /company/access', right: '权限组 read', other: 'own', req: async () => ['GET', '/company/access'] },
];

describe('rights, company and token for every organisation endpoint', () => {
  for (const row of matrix) {
    test(`${row.name} needs ${row.right}`, async () => {
      // with the right (a group that grants it, not the -100 bypass)
      const withRight = await row.req();
      const ok = await call(who.clerk, withRight[0], withRight[1], withRight[2]);
      assert.equal(ok.status, 200, ok.text);
      assert.equal(ok.body.code, 1);
      if (row.check) await row.check(ok);

      // without it: refused, and nothing changed
      const denied = await row.req();
      const no = await call(who.surveyor, denied[0], denied[1], denied[2]);
      assert.equal(no.status, 403, no.text);
      assert.equal(no.body.code, -1);
      if (row.intact) await row.intact(denied);

      // a user of another company with the same right
      const foreign = await row.req();
      const other = await call(who.otherClerk, foreign[0], foreign[1], foreign[2]);
      if (row.other === 404) {
        assert.equal(other.status, 404, other.text);
        if (row.intact) await row.intact(foreign);
      } else {
        assert.equal(other.status, 200);
        const ownIds = new Set([...(await departments()).map((d) => `d${d.id}`), ...(await members()).map((m) => `u${m.uid}`), ...(await groups()).map((g) => `g${g.id}`)]);
        const theirs = JSON.stringify(other.body.data ?? {});
        for (const d of (await departments(who.otherClerk))) assert.ok(!ownIds.has(`d${d.id}`), theirs);
        for (const g of (await groups(who.otherClerk))) assert.ok(!ownIds.has(`g${g.id}`));
        for (const m of (await members(who.otherClerk))) assert.ok(!ownIds.has(`u${m.uid}`));
      }

      // no token
      const anon = await row.req();
      assert.equal((await api(b, anon[0], anon[1], { body: anon[2] })).status, 401);
    });
  }

  test('GET /company/user gives every member the names, and phones only with 花名册 read', async () => {
    const full = await members(who.clerk);
    assert.ok(full.every((m) => 'phone' in m && 'lastIp' in m));
    const names = await members(who.surveyor);
    assert.equal(names.length, full.length);
    assert.ok(names.every((m) => !('phone' in m) && !('lastIp' in m) && m.nickname));
    const zhao = full.find((m) => m.phone === PHONES.clerk);
    assert.equal(zhao.department, '综合办公室');
    assert.deepEqual(zhao.manager, [{ name: '赵敏' }]);
    assert.equal(zhao.accessName, '行政');
    assert.equal(full.find((m) => m.phone === PHONES.admin).accessId, -100);
    assert.ok(!full.some((m) => m.phone === PHONES.otherAdmin));
    assert.equal((await api(b, 'GET', '/company/user')).status, 401);
  });

  test('a member without a department is listed with department=no', async () => {
    const uid = await addMember();
    const none = (await call(who.admin, 'GET', '/company/user?department=no')).body.data;
    assert.ok(none.some((m) => m.uid === uid));
    assert.ok(none.every((m) => m.departmentId === ''));
    const tech = (await departments()).find((d) => d.name === '技术部');
    const inTech = (await call(who.admin, 'GET', `/company/user?departmentId=${tech.id}`)).body.data;
    assert.deepEqual(inTech.map((m) => m.nickname), ['李强']);
  });
});

describe('roster rules', () => {
  test('a partial PUT keeps every absent field', async () => {
    const dept = await addDepartment();
    const uid = await addMember({ departmentId: dept, position: '调查员', face: '/face/9.png' });
    const before = await member(uid);
    assert.equal((await call(who.clerk, 'PUT', '/company/user', { uid, position: '高级调查员' })).status, 200);
    assert.deepEqual(await member(uid), { ...before, position: '高级调查员' });
    assert.equal((await call(who.clerk, 'PUT', '/company/user', { uid, status: -1 })).status, 200);
    assert.deepEqual(await member(uid), { ...before, position: '高级调查员', status: -1 });
  });

  test('the guards hold on the server', async () => {
    const adminUid = who.admin.uid;
    const cases = [
      ['DELETE', `/company/user?id=${who.clerk.uid}`, undefined, '不能删除自己的账号', who.clerk],
      ['DELETE', `/company/user?id=${adminUid}`, undefined, '不能删除超级管理员账号', who.clerk],
      ['PUT', '/company/user', { uid: who.clerk.uid, status: -1 }, '不能修改自己的账号状态', who.clerk],
      ['PUT', '/company/user', { uid: who.clerk.uid, accessId: (await groups()).find((g) => g.name === '系统管理员').id }, '不能修改自己的权限组', who.clerk],
      ['PUT', '/company/user', { uid: adminUid, status: -1 }, '不能修改超级管理员账号', who.clerk],
      ['PUT', '/company/user', { uid: who.surveyor.uid, accessId: -100 }, '只有系统管理员可以设置系统管理员', who.clerk],
      ['POST', '/company/user', { name: '重复', phone: PHONES.otherAdmin }, '该手机号已存在', who.clerk],
      ['POST', '/company/user', { name: '', phone: newPhone() }, '姓名不能为空', who.clerk],
      ['DELETE', `/company/user?id=${adminUid}`, undefined, '不能删除自己的账号', who.admin],
      ['DELETE', `/company/user?id=${await addMember({ accessId: -100 })}`, undefined, '不能删除超级管理员账号', who.admin],
    ];
    for (const [method, p, body, msg, user] of cases) {
      const r = await call(user, method, p, body);
      assert.equal(r.status, 422, `${method} ${p} ${r.text}`);
      assert.deepEqual(r.body, { code: -1, msg });
    }
    // Unchanged sameness of one's own group and status is no change.
    const self = await member(who.clerk.uid);
    const same = await call(who.clerk, 'PUT', '/company/user', { uid: self.uid, status: 1, accessId: self.accessId, position: '行政主管' });
    assert.equal(same.status, 200);
  });

  test('a removed or disabled member loses the session', async () => {
    const phone = newPhone();
    const uid = (await call(who.admin, 'POST', '/company/user', { name: '短期成员', phone })).body.data.uid;
    const session = await signIn(b, phone);
    assert.equal((await call(session, 'GET', '/users/profile')).status, 200);
    await call(who.clerk, 'PUT', '/company/user', { uid, status: -1 });
    assert.equal((await api(b, 'GET', '/users/profile', { token: session.token })).status, 401);
    await call(who.clerk, 'PUT', '/company/user', { uid, status: 1 });
    await call(who.clerk, 'DELETE', `/company/user?id=${uid}`);
    assert.equal((await api(b, 'GET', '/users/profile', { token: session.token })).status, 401);
  });
});

describe('department rules', () => {
  test('userIds add members and take nobody out', async () => {
    const [a, c] = [await addMember(), await addMember()];
    const id = await addDepartment({ userIds: [a] });
    assert.equal((await call(who.clerk, 'PUT', '/company/department', { id, name: '改名部门', userIds: [c], did: c })).status, 200);
    const tree = (await call(who.clerk, 'GET', '/company/department/user')).body.data;
    const dept = tree.find((d) => d.id === id);
    assert.deepEqual(dept.userIds.sort(), [a, c].sort());
    assert.equal(dept.did, c);
    assert.equal(dept.name, '改名部门');
    assert.deepEqual(dept.users.map((u) => u.uid).sort(), [a, c].sort());
    assert.equal((await call(who.clerk, 'PUT', '/company/department', { id, did: -1, userIds: [] })).status, 200);
    assert.equal((await call(who.clerk, 'GET', '/company/department/user')).body.data.find((d) => d.id === id).userIds.length, 2);
  });

  test('members, heads and parents must be of the company; cycles and non-empty parents are refused', async () => {
    const parent = await addDepartment();
    const child = await addDepartment({ parent });
    const foreignUid = who.otherClerk.uid;
    const cases = [
      ['PUT', '/company/department', { id: parent, userIds: [foreignUid] }, '成员不存在'],
      ['PUT', '/company/department', { id: parent, did: foreignUid }, '主管不存在'],
      ['PUT', '/company/department', { id: parent, parent: child }, '上级部门不能是本部门或其下级'],
      ['POST', '/company/department', { name: '   ' }, '请输入名字'],
      ['DELETE', `/company/department?id=${parent}`, undefined, '请先删除下级部门'],
    ];
    for (const [method, p, body, msg] of cases) {
      const r = await call(who.clerk, method, p, body);
      assert.deepEqual([r.status, r.body], [422, { code: -1, msg }], `${method} ${p}`);
    }
    assert.equal((await call(who.clerk, 'DELETE', `/company/department?id=${child}`)).status, 200);
    assert.equal((await call(who.clerk, 'DELETE', `/company/department?id=${parent}`)).status, 200);
  });
});

describe('permission-group rules', () => {
  test('系统管理员 cannot be deleted or renamed; names are unique; used groups stay', async () => {
    const admins = (await groups()).find((g) => g.name === '系统管理员');
    const surveyors = (await groups()).find((g) => g.name === '调查员');
    const cases = [
      ['DELETE', `/company/access?id=${admins.id}`, undefined, '系统管理员不可删除'],
      ['PUT', '/company/access', { id: admins.id, name: '管理员' }, '系统管理员不可改名'],
      ['POST', '/company/access', { name: '调查员', access: {} }, '权限组名称已存在'],
      ['POST', '/company/access', { name: ' ', access: {} }, '请输入名字'],
      ['PUT', '/company/access', { id: surveyors.id, name: '组长' }, '权限组名称已存在'],
      ['DELETE', `/company/access?id=${surveyors.id}`, undefined, '该权限组下还有成员，不能删除'],
    ];
    for (const [method, p, body, msg] of cases) {
      const r = await call(who.clerk, method, p, body);
      assert.deepEqual([r.status, r.body], [422, { code: -1, msg }], `${method} ${p}`);
    }
  });

  test('every module is stored with read set wherever another flag is set', async () => {
    const r = await call(who.clerk, 'POST', '/company/access', { name: '模板管理', access: { 模板: { del: true }, 未知: { read: true } } });
    const access = r.body.data.access;
    assert.deepEqual(Object.keys(access).sort(), ['项目', '花名册', '部门管理', '权限组', '模板'].sort());
    assert.deepEqual(access['模板'], { read: true, modify: false, add: false, del: true });
    assert.deepEqual(access['项目'], { read: false, modify: false, add: false, del: false });
  });

  test("editing one's own group takes effect at the next sign-in and profile read", async () => {
    const office = (await groups()).find((g) => g.name === '行政');
    const power = { ...office.access, 模板: { read: true, modify: true, add: false, del: false } };
    assert.equal((await call(who.clerk, 'PUT', '/company/access', { id: office.id, access: power })).status, 200);
    const me = (await call(who.clerk, 'GET', '/users/profile')).body;
    assert.deepEqual(me.access.power['模板'], { read: true, modify: true, add: false, del: false });
    const own = (await call(who.clerk, 'GET', '/company/access/user%20')).body.data;
    assert.equal(own.id, office.id);
  });
});

test('no business refusal answered 400 or 401', () => {
  assert.ok(seen.length > 50);
  const bad = seen.filter((s) => s.status === 400 || s.status === 401);
  assert.deepEqual(bad, []);
});
