// The road to a project, as a user walks it in the real window: sign in with an SMS
// code and land on the home page with the tabs of the user's group.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { inPage, until } from './lib/page.mjs';

export async function signInWithSms(app, services, phone) {
  await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
  await app.type(await app.find('input[name="phone"]'), phone);
  await app.click(await app.find('[data-testid="send-code"]'));
  let code;
  for (let i = 0; i < 50 && !code; i++) {
    code = await services.smsCode(phone);
    if (!code) await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(code, 'the back end issued a code');
  await app.type(await app.find('input[name="code"]'), code);
  await app.click(await app.find('input[name="agreement"]'));
  await app.click(await app.find('[data-testid="login"]'));
  await until(app, () => location.pathname === '/home' && document.querySelector('[data-page="home"]') !== null, {
    timeout: 30000,
  });
}

const tabsShown = (app) => inPage(app, () => [...document.querySelectorAll('[data-tab-id]')].map((t) => t.textContent.trim()));

describe('signing in and the home page', () => {
  let services;
  before(async () => {
    services = await startStandIns('road');
  });
  after(async () => {
    await services?.close();
  });

  // The seeded groups: 总工 reads 项目, 花名册, 部门管理 and 模板; 调查员 项目 and 模板.
  for (const [role, phone, tabs] of [
    ['调查员', '13800000004', ['项目', '模板']],
    ['总工', '13800000002', ['项目', '花名册', '部门', '模板']],
    ['系统管理员', '13800000001', ['项目', '花名册', '部门', '权限组', '模板']],
  ]) {
    test(`the ${role} signs in by SMS and sees the tabs the group allows`, async () => {
      const app = await launch({ name: 'road-' + phone, settings: services.shellSettings });
      try {
        if (role === '调查员') await app.screenshot('login-page');
        await signInWithSms(app, services, phone);
        assert.deepEqual(await tabsShown(app), tabs);
        assert.equal(await inPage(app, () => document.querySelector('[aria-selected="true"][data-tab-id]')?.dataset.tabId), 'project');
        await app.screenshot('home-' + role);
      } finally {
        await app.close();
      }
    });
  }
});
