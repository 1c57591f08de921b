// Companies and their people, as users walk it in the real window against the stand-in
// back end: register a company, keep its roster, departments and groups, activate a
// company the maker already knows, and see every guarded action refused.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appPaths, launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { clickOn, clickText, inPage, typeInto, until, waitForNoText, waitForText } from './lib/page.mjs';
import { signInWithSms } from './lib/session.mjs';

const fixture = (name) => path.join(appPaths.top, 'services/backend/fixtures', name);
const tabsShown = (app) => inPage(app, () => [...document.querySelectorAll('[data-tab-id]')].map((t) => t.textContent.trim()));

// The file chooser's input lies over its picture area; WebDriver hands it the file.
async function choosePicture(app, name, file) {
  await app.type(await app.find(`input[type="file"][name="${name}"]`), fixture(file));
  await until(app, (n) => document.querySelector(`input[name="${n}"]`)?.previousElementSibling.dataset.state === 'ready', { args: [name] });
}

async function requestRegisterCode(app, services, phone) {
  await typeInto(app, 'input[name="phone"]', phone);
  await clickOn(app, '[data-testid="send-code"]');
  await waitForText(app, '验证码已发送成功');
  const code = await services.smsCode(phone);
  assert.ok(code, 'the back end issued a code');
  await typeInto(app, 'input[name="code"]', code);
}

async function signOut(app) {
  await clickOn(app, '[data-testid="avatar"]');
  await clickText(app, '退出登录');
  await clickText(app, '确定', { within: '[role="dialog"]' });
  await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
}

// Waits until the new tab has slid in and the old one has gone, so clicks land.
async function openTab(app, label) {
  await clickText(app, label, { within: 'nav' });
  await until(app, () => {
    const panels = document.querySelectorAll('[data-page="home"] main > div');
    return panels.length === 1 && panels[0].getAnimations().every((a) => a.playState !== 'running');
  });
}

const rowOf = (app, name) =>
  inPage(app, (n) => {
    const row = [...document.querySelectorAll('[data-testid="roster-row"]')].find((r) => r.querySelector('[data-col="name"]').textContent.trim() === n);
    return row ? { uid: row.dataset.uid, status: row.querySelector('[data-col="status"]').textContent.trim(), department: row.querySelector('[data-col="department"]').textContent.trim() } : null;
  }, name);

async function rowAction(app, name, action) {
  const row = await rowOf(app, name);
  assert.ok(row, name + ' is on the roster');
  const button = `[data-testid="roster-row"][data-uid="${row.uid}"] [data-testid="roster-actions"]`;
  await inPage(app, (css) => document.querySelector(css).scrollIntoView({ block: 'center' }), button);
  await clickOn(app, button);
  await clickText(app, action, { within: '[data-testid="roster-menu"]' });
}

async function expectToast(app, text) {
  await until(app, (t) => [...document.querySelectorAll('[role="alert"]')].some((a) => a.textContent.trim() === t), { args: [text] });
}

describe('companies, rosters, departments and permission groups', () => {
  let services;
  let app;
  before(async () => {
    services = await startStandIns('org', { backend: { smsMinIntervalSeconds: 0, smsMaxPerHour: 100 } });
    app = await launch({ name: 'org', settings: services.shellSettings });
  });
  after(async () => {
    await app?.close();
    await services?.close();
  });

  // A failed walk leaves a picture of where it stopped.
  const walk = (name, fn) =>
    test(name, async () => {
      try {
        await fn();
      } catch (err) {
        await app.screenshot('org-failed-' + name.slice(0, 12)).catch(() => undefined);
        throw err;
      }
    });

  walk('a new company registers with its licence and card, and its administrator keeps the roster', async () => {
    await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
    await clickText(app, '企业注册');
    await until(app, () => document.querySelector('[data-page="register"] [data-testid="register-phone-step"]'));
    await requestRegisterCode(app, services, '13600000001');
    await choosePicture(app, 'licence', 'licence-new.png');
    await app.screenshot('register-step1');
    await clickText(app, '下一步');

    // A card of another person passes recognition but not the company step.
    await until(app, () => document.querySelector('[data-testid="register-idcard-step"]'));
    await choosePicture(app, 'idFront', 'idcard-front-other.png');
    await choosePicture(app, 'idBack', 'idcard-back.png');
    await clickText(app, '下一步');
    await until(app, () => document.querySelector('[data-testid="register-company-step"]'));
    assert.equal(await inPage(app, () => document.querySelector('[data-field="Name"]').textContent), '滇林智绘测绘有限公司');
    await choosePicture(app, 'logo', 'licence-spare.png');
    await clickText(app, '完成');
    await expectToast(app, '身份证姓名与营业执照法人名称不一致');
    await clickText(app, '返回');
    await until(app, () => document.querySelector('[data-testid="register-idcard-step"]') && !document.querySelector('[data-testid="picture-preview"]'));
    await choosePicture(app, 'idFront', 'idcard-front-liming.png');
    await choosePicture(app, 'idBack', 'idcard-back.png');
    await clickText(app, '下一步');
    await until(app, () => document.querySelector('[data-testid="register-company-step"]'));
    await choosePicture(app, 'logo', 'licence-spare.png');
    await typeInto(app, 'input[name="postcode"]', '650000');
    await app.screenshot('register-step3');
    await clickText(app, '完成');
    await waitForText(app, '您的账号已经注册成功，请前往登录', 20000);
    await app.screenshot('register-done');
    await clickText(app, '前往登录');

    await signInWithSms(app, services, '13600000001');
    assert.deepEqual(await tabsShown(app), ['项目', '花名册', '部门', '权限组', '模板']);

    await openTab(app, '部门');
    await clickOn(app, '[aria-label="添加部门"]');
    await typeInto(app, '[data-testid="department-form"] input[name="name"]', '测绘部');
    await clickText(app, '确定', { within: '[data-testid="department-form"]' });
    await until(app, () => [...document.querySelectorAll('[data-testid="department-row"] [data-col="name"]')].some((n) => n.textContent === '测绘部'));
    // A sub-department form opens empty.
    await clickOn(app, '[aria-label="添加子部门"]');
    assert.equal(await inPage(app, () => document.querySelector('[data-testid="department-form"] input[name="name"]').value), '');
    await typeInto(app, '[data-testid="department-form"] input[name="name"]', '外业一组');
    await clickText(app, '确定', { within: '[data-testid="department-form"]' });
    await until(app, () => !document.querySelector('[data-testid="department-form"]'));
    await app.screenshot('departments');

    await openTab(app, '花名册');
    await until(app, () => document.querySelector('[data-testid="roster-row"]'));
    await clickOn(app, '[aria-label="添加员工"]');
    await clickText(app, '确定', { within: '[data-testid="roster-form"]' });
    await waitForText(app, '姓名不能为空');
    await waitForText(app, '手机号不能为空');
    await typeInto(app, '[data-testid="roster-form"] input[name="phone"]', '13600000002');
    await typeInto(app, '[data-testid="roster-form"] input[name="nickname"]', '周小林');
    await typeInto(app, '[data-testid="roster-form"] input[name="position"]', '调查员');
    await clickText(app, '请选择部门');
    await clickText(app, '测绘部', { within: '[data-testid="department-tree-picker"]' });
    await clickText(app, '请选择权限组');
    await clickText(app, '调查员', { within: '[data-testid="select-panel"]' });
    await clickOn(app, '[aria-label="选择头像"]');
    await until(app, () => document.querySelector('[data-testid="avatar-picker"] img')?.naturalWidth > 0, { timeout: 10000 });
    await app.screenshot('roster-avatars');
    await clickOn(app, '[aria-label="头像5"]');
    await app.screenshot('roster-form');
    await clickText(app, '确定', { within: '[data-testid="roster-form"]' });
    await until(app, () => !document.querySelector('[data-testid="roster-form"]'));
    const added = await rowOf(app, '周小林');
    assert.ok(Number(added.uid) > 0, 'the new row has the id the back end gave it');
    assert.equal(added.department, '测绘部');
    assert.equal(added.status, '已启用');
    await rowAction(app, '周小林', '启用/禁用');
    await waitForText(app, '已禁用');
    await rowAction(app, '周小林', '启用/禁用');
    await waitForNoText(app, '已禁用');
    await app.screenshot('roster');
    // Reloaded from the back end: the member is there as saved.
    await openTab(app, '项目');
    await openTab(app, '花名册');
    await until(app, () => document.querySelector('[data-testid="roster-row"]'));
    assert.deepEqual(await rowOf(app, '周小林'), { ...added, status: '已启用' });
    await signOut(app);
  });

  walk('a wrong code and an expired code are told as such, not as a wrong licence', async () => {
    const phone = '13600000005';
    await clickText(app, '企业注册');
    await until(app, () => document.querySelector('[data-testid="register-phone-step"]'));
    await requestRegisterCode(app, services, phone);
    const { json: issued } = await services.api('/test/sms/last?phone=' + phone);
    const code = issued.smsCode ?? issued.data?.smsCode;
    const no = issued.no ?? issued.data?.no;
    await choosePicture(app, 'licence', 'licence-spare.png');
    await typeInto(app, 'input[name="code"]', code === '00000' ? '11111' : '00000');
    await clickText(app, '下一步');
    await expectToast(app, '注册失败：验证码错误');
    await app.screenshot('register-wrong-code');
    await services.api('/test/sms/expire', { method: 'POST', body: { no } });
    await typeInto(app, 'input[name="code"]', code);
    await clickText(app, '下一步');
    await expectToast(app, '注册失败：验证码已过期，请重新获取');
    const shown = await inPage(app, () => [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent.trim()));
    assert.ok(!shown.includes('请上传正确的营业执照'), shown.join(' | '));
    assert.ok(await inPage(app, () => document.querySelector('[data-testid="register-phone-step"]') !== null), 'the step stays with its inputs');
    await clickText(app, '返回');
    await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
    // The next walk reads its own "验证码已发送成功": this one's notices are gone first.
    await until(app, () => document.querySelectorAll('[role="alert"]').length === 0, { timeout: 30000 });
  });

  walk('a company the other platforms know goes on to activation', async () => {
    await clickText(app, '企业注册');
    await until(app, () => document.querySelector('[data-testid="register-phone-step"]'));
    await requestRegisterCode(app, services, '13600000003');
    await choosePicture(app, 'licence', 'licence-known.png');
    await clickText(app, '下一步');
    await expectToast(app, '该企业已在其他平台注册，请开通');
    await until(app, () => location.pathname === '/register/openLogin' && document.querySelector('[data-testid="open-verify-step"]'));
    assert.deepEqual(
      await inPage(app, () => [...document.querySelectorAll('[data-field]')].map((f) => f.textContent)),
      ['云南森图林业调查规划有限公司', '91530000MA6P8N4T2D'],
    );
    await clickText(app, '下一步');
    await expectToast(app, '请填写完整信息');
    await typeInto(app, 'input[name="legalName"]', '周建国');
    await typeInto(app, 'input[name="legalIdNum"]', '530102198001019999');
    await clickText(app, '下一步');
    await expectToast(app, '开通失败：法人姓名或身份证号不正确');
    await typeInto(app, 'input[name="legalIdNum"]', '530102198001011234');
    await clickOn(app, 'input[name="sync"]');
    await app.screenshot('activation');
    await clickText(app, '下一步');
    await waitForText(app, '开通成功！', 20000);
    await app.screenshot('activation-done');
    await clickText(app, '去登录');
    await signInWithSms(app, services, '13600000003');
    await openTab(app, '花名册');
    await waitForText(app, '钱进');
    await signOut(app);
  });

  walk('赵敏 gives 调查员 the roster, 刘洋 sees it at the next sign-in, and the guards hold', async () => {
    await signInWithSms(app, services, '13800000004');
    assert.deepEqual(await tabsShown(app), ['项目', '模板']);
    await signOut(app);

    await signInWithSms(app, services, '13800000007');
    await openTab(app, '权限组');
    await until(app, () => document.querySelectorAll('[data-testid="group-row"]').length > 0);
    const markRow = (name) =>
      inPage(app, (n) => {
        document.querySelectorAll('[data-mark]').forEach((e) => e.removeAttribute('data-mark'));
        const row = [...document.querySelectorAll('[data-testid="group-row"]')].find((r) => r.querySelector('[data-col="name"]').textContent === n);
        row?.setAttribute('data-mark', 'row');
        return Boolean(row);
      }, name);

    assert.ok(await markRow('系统管理员'));
    await clickOn(app, '[data-mark="row"] [aria-label="删除"]');
    await clickText(app, '确定', { within: '[role="dialog"]' });
    await expectToast(app, '系统管理员不可删除');

    assert.ok(await markRow('调查员'));
    await clickOn(app, '[data-mark="row"] [aria-label="编辑"]');
    await clickOn(app, '[data-testid="group-dialog"] input[name="roster-read"]');
    await app.screenshot('group-dialog');
    await clickText(app, '确定', { within: '[data-testid="group-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="group-dialog"]'));

    await openTab(app, '花名册');
    await until(app, () => document.querySelector('[data-testid="roster-row"]'));
    await rowAction(app, '赵敏', '启用/禁用');
    await expectToast(app, '不能修改自己的账号状态');
    await rowAction(app, '赵敏', '移除');
    await clickText(app, '确定', { within: '[role="dialog"]' });
    await expectToast(app, '不能删除自己的账号');
    await rowAction(app, '张伟', '移除');
    await clickText(app, '确定', { within: '[role="dialog"]' });
    await expectToast(app, '不能删除超级管理员账号');
    // The back end's refusals reach the page as messages.
    await rowAction(app, '张伟', '编辑');
    await typeInto(app, '[data-testid="roster-form"] input[name="position"]', '董事长');
    await clickText(app, '确定', { within: '[data-testid="roster-form"]' });
    await expectToast(app, '不能修改超级管理员账号');
    await rowAction(app, '赵敏', '编辑');
    assert.equal(await inPage(app, () => document.querySelector('[data-testid="roster-form"] input[name="phone"]').disabled), true);
    await clickText(app, '行政', { within: '[data-testid="group-trigger"]' });
    await clickText(app, '总工', { within: '[data-testid="select-panel"]' });
    await clickText(app, '确定', { within: '[data-testid="roster-form"]' });
    await expectToast(app, '不能修改自己的权限组');
    await app.screenshot('roster-refusals');
    await signOut(app);

    await signInWithSms(app, services, '13800000004');
    assert.deepEqual(await tabsShown(app), ['项目', '花名册', '模板']);
    await openTab(app, '花名册');
    await until(app, () => document.querySelector('[data-testid="roster-row"]'));
    assert.equal(await inPage(app, () => document.querySelectorAll('[data-testid="roster-actions"], [aria-label="添加员工"]').length), 0);
    await app.screenshot('roster-read-only');
    await signOut(app);
  });
});
