// The road to a project, as a user walks it in the real window: sign in with an SMS
// code and land on the home page with the tabs of the user's group.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, inPage, typeInto, until, waitForNoText, waitForText } from './lib/page.mjs';

const tabsShown = (app) => inPage(app, () => [...document.querySelectorAll('[data-tab-id]')].map((t) => t.textContent.trim()));

describe('signing in and the home page', () => {
  let services;
  before(async () => {
    services = await startStandIns('road', { backend: { smsMinIntervalSeconds: 0, smsMaxPerHour: 100 } });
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
        // Each tab has its icon, in the tab's colour; the banner is the drawn image.
        const look = await inPage(app, () => ({
          icons: [...document.querySelectorAll('[data-tab-id]')].map((tab) => {
            const icon = tab.querySelector('[data-tab-icon]');
            const style = icon && getComputedStyle(icon);
            return style && { mask: style.webkitMaskImage || style.maskImage, width: icon.getBoundingClientRect().width, colour: style.backgroundColor, text: getComputedStyle(tab).color };
          }),
          banner: getComputedStyle(document.querySelector('[data-testid="home-banner"]')).backgroundImage,
        }));
        assert.equal(look.icons.length, tabs.length);
        for (const icon of look.icons) {
          assert.match(icon?.mask ?? '', /^url\("data:image\/svg\+xml/, JSON.stringify(icon));
          assert.ok(icon.width > 0, 'the icon takes room');
          assert.equal(icon.colour, icon.text, 'the icon takes its tab\'s colour');
        }
        assert.equal(new Set(look.icons.map((i) => i.mask)).size, tabs.length, 'one icon per tab');
        assert.equal(look.icons[0].colour, 'rgb(39, 178, 114)', 'the current tab is green');
        assert.match(look.banner, /^url\("data:image\/svg\+xml/);
      } finally {
        await app.close();
      }
    });
  }

  test('the 组长 creates a project with members and a region, finds it, edits it and deletes it', async () => {
    const app = await launch({ name: 'road-projects', settings: services.shellSettings });
    const cards = () => inPage(app, () => [...document.querySelectorAll('[data-testid="project-name"]')].map((n) => n.textContent.trim()));
    try {
      await signInWithSms(app, services, '13800000003');
      // The first list after a sign-in waits for the user's databases and key; on a
      // loaded machine that was seen to outlast 20 s once.
      await waitForText(app, '暂无项目', 60000).catch(async (err) => {
        await app.screenshot('road-projects-no-empty-list');
        throw err;
      });
      await clickText(app, '新建项目');
      await until(app, () => document.querySelector('[data-testid="add-project"]') !== null);
      await typeInto(app, '[data-testid="add-project"] input[placeholder="请输入"]', '林区（一号）');

      await clickText(app, '请选择省');
      await clickText(app, '云南省', { within: '[data-testid="region-picker"]' });
      await clickText(app, '五华区', { within: '[data-testid="region-picker"]' });
      await clickText(app, '确定', { within: '[data-testid="region-picker"]' });

      await clickText(app, '请选择花名册', { within: '[data-testid="single-group"]' });
      await clickText(app, '王芳', { last: true });
      await clickText(app, '请选择花名册', { within: '[data-testid="single-manger"]' });
      await clickText(app, '李强', { last: true });
      for (const [role, person] of [
        ['makepicture', '陈静'],
        ['picturemanger', '杨磊'],
        ['investigate', '刘洋'],
      ]) {
        await clickText(app, '选择花名册', { within: `[data-testid="role-${role}"]` });
        await clickText(app, person, { within: '[aria-label="选择花名册人员"]' });
        await clickText(app, '确定', { within: '[aria-label="选择花名册人员"]' });
      }
      await app.screenshot('project-form');
      await clickText(app, '确定', { within: '[data-testid="add-project"]', last: true });
      await until(app, () => document.querySelector('[data-testid="add-project"]') === null);
      await waitForText(app, '林区（一号）', 20000);
      await app.screenshot('project-list');

      // Literal search: "（" and "." are characters, not patterns.
      await typeInto(app, 'input[placeholder="输入项目名称关键字"]', '（一');
      await until(app, () => document.querySelectorAll('[data-testid="project-card"]').length === 1);
      await typeInto(app, 'input[placeholder="输入项目名称关键字"]', '.');
      await waitForText(app, '暂无项目');
      await typeInto(app, 'input[placeholder="输入项目名称关键字"]', '林区');
      await waitForText(app, '林区（一号）');

      await clickText(app, '待调查');
      await waitForText(app, '暂无项目');
      await clickText(app, '新项目');
      await waitForText(app, '林区（一号）');

      await clickOn(app, '[data-testid="project-actions"]');
      await clickText(app, '编辑');
      await until(app, () => document.querySelector('[data-testid="add-project"]') !== null);
      await typeInto(app, '[data-testid="add-project"] input[placeholder="请输入"]', '林区二号');
      await clickText(app, '确定', { within: '[data-testid="add-project"]', last: true });
      await waitForText(app, '林区二号', 20000);
      assert.deepEqual(await cards(), ['林区二号']);

      await clickOn(app, '[data-testid="project-actions"]');
      await clickText(app, '删除');
      await waitForText(app, '删除成功');
      await waitForNoText(app, '林区二号');
    } finally {
      await app.close();
    }
  });

  test('a project write the store refuses is told, and the form keeps what was typed', async () => {
    const app = await launch({ name: 'road-refused', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000003');
      const id = await app.executeAsync(`const done = arguments[arguments.length - 1];
        (async () => {
          const { daos, authManager } = window.__quorvantData;
          const user = await authManager.getUserInfo();
          // Complete, so that the form's own checks pass.
          const me = [user.uid];
          return (await daos.projectDao.createFromObject({ name: '林区待改', uid: user.uid, zUid: user.uid, gUid: user.uid, tUid: me, sUid: me, dUid: me, uids: me,
            province: '云南省', provinceId: 530000, city: '昆明市', cityId: 530100 })).id;
        })().then(done, (e) => done('error ' + e));`);
      assert.match(id, /^project_/);
      await waitForText(app, '林区待改', 60000);
      await clickOn(app, '[data-testid="project-actions"]');
      await clickText(app, '编辑');
      await until(app, () => document.querySelector('[data-testid="add-project"]') !== null);
      await typeInto(app, '[data-testid="add-project"] input[placeholder="请输入"]', '林区改名');
      // Meanwhile the project went (another member removed it): the edit has nothing to land on.
      const removed = await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.__quorvantData.daos.projectDao.delete(arguments[0]).then((r) => done(r.ok), (e) => done('error ' + e));`, id);
      assert.equal(removed, true);
      await clickText(app, '确定', { within: '[data-testid="add-project"]', last: true });
      await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((a) => a.textContent.trim() === '项目保存失败，请重试'));
      await app.screenshot('project-write-refused');
      assert.equal(await inPage(app, () => document.querySelector('[data-testid="add-project"] input[placeholder="请输入"]')?.value), '林区改名');
      assert.equal(await inPage(app, () => document.querySelector('[data-testid="add-project"] h2')?.textContent), '编辑项目');
    } finally {
      await app.close();
    }
  });
});

describe('QR sign-in and pending uploads', () => {
  let services;
  before(async () => {
    services = await startStandIns('road-qr');
  });
  after(async () => {
    await services?.close();
  });

  test('the 制图员 signs in by scanning the QR code', async () => {
    const app = await launch({ name: 'road-qr', settings: services.shellSettings });
    try {
      await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
      await clickText(app, '微信登录');
      const src = await until(app, () => document.querySelector('img[alt="二维码"]')?.src);
      const no = Number(new URL(src).searchParams.get('no'));
      assert.ok(no >= 1_000_000_000 && no <= 9_999_999_999);
      // The QR image is a real PNG from the back end.
      assert.equal(await until(app, () => document.querySelector('img[alt="二维码"]')?.naturalWidth > 0), true);
      // 陈静 (制图员) is the fifth person the back end seeds.
      const scan = await services.api('/test/qr/scan', { method: 'POST', body: { no, uid: 5 } });
      assert.equal(scan.status, 200, scan.text);
      assert.equal((await services.api('/test/qr/confirm', { method: 'POST', body: { no } })).status, 200);
      await until(app, () => location.pathname === '/home' && document.querySelector('[data-page="home"]') !== null, { timeout: 20000 });
      assert.deepEqual(await tabsShown(app), ['项目', '模板']);
    } finally {
      await app.close();
    }
  });

  test('a file that could not be uploaded waits in pending and is sent when the store is back', async () => {
    const app = await launch({ name: 'road-pending', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000003');
      await services.stopService('webhost');
      const objectName = 'varnel/7/2026-01-02/待传 文件.txt';
      const content = Buffer.from('待上传的内容').toString('base64');
      await app.invoke('plugin:fs|mkdir', { path: 'varnel_saveFile/pending', options: { baseDir: 'AppCache', recursive: true } });
      await app.invoke('plugin:fs|write_file', {
        path: 'varnel_saveFile/pending/' + encodeURIComponent(objectName),
        data: content,
        options: { baseDir: 'AppCache' },
      });
      const pending = () => app.invoke('plugin:fs|read_dir', { path: 'varnel_saveFile/pending', options: { baseDir: 'AppCache' } });
      await inPage(app, () => window.dispatchEvent(new Event('online')));
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal((await pending()).length, 1, 'the store is down: the file stays');

      await services.startService('webhost');
      await inPage(app, () => window.dispatchEvent(new Event('online')));
      for (let i = 0; i < 100 && (await pending()).length > 0; i++) await new Promise((r) => setTimeout(r, 200));
      assert.equal((await pending()).length, 0, 'sent and removed');
      const stored = await fetch(services.settings.objectStore.publicBase + objectName.split('/').map(encodeURIComponent).join('/'));
      assert.equal(stored.status, 200);
      assert.equal(await stored.text(), '待上传的内容');
    } finally {
      await app.close();
    }
  });
});
