// The update checker, the user menu and the template tab in the real window, against the
// stand-in services: one launch walks them in turn.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeDirs } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { openRoute } from './lib/web.mjs';
import { clickOn, clickText, inPage, typeInto, until, waitForText } from './lib/page.mjs';

const INSTALLER = 'Quorvant_1.2.0_x64-setup.exe';
const SURVEYOR = '13800000004'; // reads 项目 and 模板

describe('update, user menu and template tab', () => {
  let services, app, dirs, launches;
  const launched = () =>
    fs.existsSync(launches) ? fs.readFileSync(launches, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  const manifestFile = () => path.join(services.settings.dataDir, 'webhost/static/upgrade/tandrel_version.json');

  before(async () => {
    services = await startStandIns('menu', {
      staticHost: { update: { version: '1.2.0', build: '12', date: '2026-12-10', changelog: ['模板编辑'] } },
    });
    dirs = makeDirs('menu', services.shellSettings);
    launches = path.join(dirs.root, 'launches.jsonl');
    app = await launch({ dirs, keepDirs: false, env: { QUORVANT_LAUNCH_LOG: launches } });
  });
  after(async () => {
    await app?.close();
    await services?.close();
  });

  test('a newer version on the static host is offered, downloaded into the cache, checked and opened', async () => {
    await until(app, () => document.querySelector('[data-testid="update-dialog"]')?.innerText, { timeout: 30000 });
    const text = await inPage(app, () => document.querySelector('[data-testid="update-dialog"]').innerText);
    for (const line of ['发现新版本', '新版本：v1.2.0 (12)', '发布日期：2026-12-10', '模板编辑']) assert.ok(text.includes(line), line);
    await app.screenshot('update-dialog');
    // Every width the bar takes, as the page paints it.
    await inPage(app, () => {
      window.__barWidths = [];
      new MutationObserver(() => {
        const bar = document.querySelector('[data-testid="update-progress"] > div');
        if (bar && window.__barWidths.at(-1) !== bar.style.width) window.__barWidths.push(bar.style.width);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await clickText(app, '立即更新');
    for (let i = 0; i < 150 && launched().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    const opened = launched();
    const file = path.join(dirs.data, 'com.varnel.app/updates', INSTALLER);
    assert.deepEqual(opened, [{ action: 'open_uri', target: 'file://' + file }]);
    const manifest = JSON.parse(fs.readFileSync(manifestFile(), 'utf8'));
    assert.equal(crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex'), manifest.windows.sha256);
    assert.equal((await inPage(app, () => window.__barWidths)).at(-1), '100%');
    // The fill has grown over the whole bar (its width change is animated).
    await until(app, () => {
      const bar = document.querySelector('[data-testid="update-progress"]');
      return bar && getComputedStyle(bar.firstElementChild).width === getComputedStyle(bar).width;
    });
    // Started: the dialog stays with its full bar and nothing to dismiss it.
    assert.deepEqual(await inPage(app, () => [...document.querySelectorAll('[data-testid="update-dialog"] button')].length), 0);
    await app.screenshot('update-downloaded');

    // The host now offers the installed version: a fresh page shows no dialog.
    fs.writeFileSync(manifestFile(), JSON.stringify({ ...manifest, windows: { ...manifest.windows, version: '1.1.3' } }));
    await openRoute(app, '/');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await inPage(app, () => document.querySelector('[data-testid="update-dialog"]')), null);
  });

  test('feedback with an attachment reaches the back end and the object store', async () => {
    await signInWithSms(app, services, SURVEYOR);
    await clickOn(app, '[data-testid="avatar"]');
    await clickText(app, '意见反馈');
    await typeInto(app, '[data-testid="feedback-dialog"] textarea', '导出的宗地图偏小');
    await typeInto(app, '[data-testid="feedback-dialog"] input[name="contact"]', '13800000004');
    // A file as the picker would hand it over.
    await inPage(app, () => {
      const input = document.querySelector('[data-testid="feedback-dialog"] input[type="file"]');
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.4 反馈附件'], '说明 a.pdf', { type: 'application/pdf' }));
      input.files = data.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitForText(app, '已选择的文件：');
    await clickText(app, '提交', { within: '[data-testid="feedback-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="feedback-dialog"]'));

    const token = await app.executeAsync(`const done = arguments[0];
      const open = indexedDB.open('app_storage');
      open.onsuccess = () => {
        const get = open.result.transaction('key_value').objectStore('key_value').get('token');
        get.onsuccess = () => { open.result.close(); done(get.result); };
      };`);
    let list = [];
    for (let i = 0; i < 50 && list.length === 0; i++) {
      list = (await services.api('/v1/feedback', { token })).json?.data ?? [];
      if (list.length === 0) await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(list.length, 1);
    assert.equal(list[0].feedback, '导出的宗地图偏小');
    const [attachment] = list[0].attachment;
    assert.equal(attachment.name, '说明 a.pdf');
    const date = new Date().toISOString().slice(0, 10);
    assert.match(attachment.url, new RegExp('^' + services.settings.objectStore.publicBase + 'varnel/\\d+/' + date + '/说明 a\\.pdf$'));
    const stored = await fetch(attachment.url.split('/').map((p, i) => (i < 3 ? p : encodeURIComponent(p))).join('/'));
    assert.equal(stored.status, 200);
    assert.equal(await stored.text(), '%PDF-1.4 反馈附件');
  });

  test('the manual opens in its viewer', async () => {
    await clickOn(app, '[data-testid="avatar"]');
    await clickText(app, '操作手册');
    await until(app, () => document.querySelector('[data-testid="manual-viewer"] iframe')?.src);
    await until(app, () => !document.querySelector('[data-testid="manual-loading"]'), { timeout: 5000 });
    assert.equal(await inPage(app, () => document.querySelector('[data-testid="manual-failed"]')), null);
    assert.match(await inPage(app, () => document.querySelector('[data-testid="manual-viewer"] iframe').src), /\/oss\/doc\/Quorvant.*\.pdf\?_cb=\d+$/);
    // The frame's viewer draws the pages a moment later; nothing in it can be read from here.
    await new Promise((r) => setTimeout(r, 5000));
    await app.screenshot('manual-viewer');
    await clickOn(app, '[data-testid="manual-viewer"] [aria-label="关闭"]');
    await until(app, () => !document.querySelector('[data-testid="manual-viewer"]'));
  });

  test('the template editor takes inserted text at the caret', async () => {
    await clickOn(app, '[data-tab-id="template"]');
    await waitForText(app, '新建模板');
    // The project panel slides out first.
    await until(app, () => !document.body.innerText.includes('暂无项目'));
    await app.screenshot('template-tab');
    // The first card of 新建模板: 不动产登记申请书.
    await clickOn(app, '[data-testid="template-tab"] section button');
    await until(app, () => document.querySelector('[data-testid="office-document"]')?.innerText.includes('申请人：'), { timeout: 30000 });
    // A real click just right of the line "申请人：" puts the caret at its end.
    const spot = await inPage(app, () => {
      const walker = document.createTreeWalker(document.querySelector('[data-testid="office-document"]'), NodeFilter.SHOW_TEXT);
      let node;
      while ((node = walker.nextNode()) && node.data !== '申请人：');
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      return { x: r.right + 30, y: r.top + r.height / 2 };
    });
    await app.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, x: Math.round(spot.x), y: Math.round(spot.y), origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await clickText(app, '333', { within: '[data-testid="insertion-marks"]' });
    await until(app, () => document.querySelector('[data-testid="office-document"]').innerText.includes('申请人：333'));
    await app.screenshot('template-editor');
    await clickText(app, '返回');
    await waitForText(app, '现有模板');
  });

  test('signing out returns to the sign-in page', async () => {
    await clickOn(app, '[data-testid="avatar"]');
    await clickText(app, '退出登录', { within: '[data-testid="user-menu"]' });
    await clickText(app, '确定');
    await until(app, () => document.querySelector('[data-page="login"]') !== null && location.pathname !== '/home', { timeout: 20000 });
  });
});
