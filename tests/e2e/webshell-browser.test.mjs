// The built web UI (build/) in headless Chromium, served over loopback with the
// desktop shell's path rules and a stand-in for the shell's page bridge. The same
// checks run in the real window in webshell.test.mjs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../lib/chromium.mjs';
import { serveFolder } from '../lib/static-server.mjs';
import { ROUTE_PAGES } from './lib/web.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.join(top, 'build');
const artifacts = path.join(top, 'out/test-artifacts');

// What the desktop shell injects, reduced to the commands these pages call.
function fakeBridge({ android }) {
  window.__quorvantCalls = [];
  window.__quorvant = {
    invoke(name, args) {
      window.__quorvantCalls.push([name, args]);
      if (name === 'is_android') return Promise.resolve(android);
      if (name === 'get_app_version') return Promise.resolve({ version: '1.1.3', build_number: '7', platform: 'windows' });
      return Promise.reject(`Command ${name} not found`);
    },
    listen() {
      return () => {};
    }
  };
}

describe('web UI shell in headless Chromium', () => {
  let server, browser;

  before(async () => {
    assert.ok(existsSync(path.join(buildDir, 'index.html')), 'build/ is missing: run `npm run build` first');
    server = await serveFolder(buildDir);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // One browser context per kind of bridge; pages within it are cheap.
  const contexts = new Map();
  async function context(kind) {
    if (!contexts.has(kind)) {
      const ctx = await browser.newContext();
      if (kind !== 'none') await ctx.addInitScript(fakeBridge, { android: kind === 'android' });
      contexts.set(kind, ctx);
    }
    return contexts.get(kind);
  }

  async function open(route, { android = false, bridge = true, viewport = { width: 1200, height: 800 } } = {}) {
    const ctx = await context(!bridge ? 'none' : android ? 'android' : 'windows');
    const page = await ctx.newPage();
    await page.setViewportSize(viewport);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(server.url + route);
    return { page, errors };
  }

  it('each route loads its page shell and shows its page inside the root layout', async () => {
    for (const [route, mark] of ROUTE_PAGES) {
      const { page, errors } = await open(route);
      await page.waitForSelector(mark.split(', ').map((m) => `main.main-content ${m}`).join(', '));
      const shell = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        theme: document.body.dataset.theme,
        viewport: document.querySelector('meta[name="viewport"]').content,
        portalLast: document.body.lastElementChild.id,
        containerDisplay: document.getElementById('portal').previousElementSibling.style.display,
        userSelect: getComputedStyle(document.body).userSelect
      }));
      assert.deepEqual(
        shell,
        {
          lang: 'en',
          title: 'Quorvant',
          theme: 'crimson',
          viewport: 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, viewport-fit=cover',
          portalLast: 'portal',
          containerDisplay: 'contents',
          userSelect: 'none'
        },
        route
      );
      assert.deepEqual(errors, [], route);
      await page.close();
    }
  });

  it('the start page calls the shell through invoke and shows its answer', async () => {
    const { page } = await open('/');
    await page.waitForSelector('[data-page="login"] [data-testid="version"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="version"]').textContent.trim() === 'v1.1.3');
    const calls = await page.evaluate(() => window.__quorvantCalls.map(([n]) => n));
    assert.ok(calls.includes('is_android') && calls.includes('get_app_version'), calls.join());
    await page.close();
  });

  it('opens the project of /projectInfo from its query; without a user only 首页 is in the menu', async () => {
    const { page, errors } = await open('/projectInfo?id=project_1700000000000_abc');
    assert.equal(await page.getAttribute('[data-page="projectInfo"]', 'data-project-id'), 'project_1700000000000_abc');
    await page.waitForSelector('[data-slide="首页"]');
    const labels = await page.$$eval('[data-nav-label]', (items) => items.map((i) => i.dataset.navLabel));
    assert.deepEqual(labels, ['', '首页']);
    assert.equal(await page.locator('img[alt="返回"]').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('an unknown path shows the router error page inside the layout', async () => {
    const { page } = await open('/no-such-page');
    await page.waitForSelector('main.main-content h1');
    assert.equal(await page.textContent('main h1'), '404');
    assert.equal(await page.textContent('main p'), 'Not Found');
    await page.close();
  });

  it('navigates client-side with history, keeping the layout and its stores', async () => {
    const { page } = await open('/register');
    await page.waitForSelector('[data-page="register"]');
    await page.evaluate(() => window.__quorvantUi.toast.show('保持', 'success', 60_000));
    const entries = await page.evaluate(() => history.length);
    await page.evaluate(() => window.__quorvantUi.navigate.to('/projectInfo?id=p2'));
    await page.waitForSelector('[data-page="projectInfo"]');
    assert.equal(await page.getAttribute('[data-page="projectInfo"]', 'data-project-id'), 'p2');
    assert.equal(await page.evaluate(() => history.length), entries + 1);
    assert.equal(await page.textContent('[role="alert"]'), '保持');
    await page.evaluate(() => window.__quorvantUi.navigate.back());
    await page.waitForSelector('[data-page="register"]');
    assert.equal(await page.textContent('[role="alert"]'), '保持');
    await page.close();
  });

  it('a toast appears at the bottom and disappears after its duration', async () => {
    const { page } = await open('/register');
    await page.waitForSelector('[data-page="register"]');
    await page.evaluate(() => window.__quorvantUi.toast.error('网络连接失败'));
    const alert = await page.waitForSelector('[role="alert"]:has-text("网络连接失败")');
    assert.equal(await alert.textContent(), '网络连接失败');
    await page.waitForTimeout(400); // the slide-in is over
    const box = await alert.boundingBox();
    assert.ok(800 - (box.y + box.height) >= 31 && 800 - (box.y + box.height) <= 33, `bottom gap ${800 - box.y - box.height}`);
    assert.equal(await alert.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(239, 68, 68)');
    const started = Date.now();
    await page.waitForSelector('[role="alert"]:has-text("网络连接失败")', { state: 'detached', timeout: 5000 });
    const lived = Date.now() - started;
    assert.ok(lived > 2000 && lived < 4000, `lived ${lived} ms`);
    await page.close();
  });

  it('the loading overlay blocks clicks on the page until hidden', async () => {
    const { page } = await open('/register');
    await page.waitForSelector('[data-page="register"]');
    await page.evaluate(() => {
      const b = document.createElement('button');
      b.id = 'probe';
      b.textContent = 'probe';
      b.style.cssText = 'position:fixed;left:100px;top:100px;width:120px;height:40px;';
      b.onclick = () => (window.probeClicks = (window.probeClicks ?? 0) + 1);
      document.querySelector('[data-page="register"]').append(b);
      window.__quorvantUi.isLoading.show('加载中...');
    });
    await page.waitForSelector('[data-testid="loading-overlay"]');
    await page.mouse.click(160, 120);
    assert.equal(await page.evaluate(() => window.probeClicks ?? 0), 0);
    assert.equal(await page.evaluate(() => document.elementFromPoint(160, 120).closest('[data-testid="loading-overlay"]') !== null), true);
    assert.equal((await page.textContent('[data-testid="loading-overlay"]')).trim(), '加载中...');
    await page.evaluate(() => window.__quorvantUi.isLoading.hide());
    await page.waitForSelector('[data-testid="loading-overlay"]', { state: 'detached' });
    await page.mouse.click(160, 120);
    assert.equal(await page.evaluate(() => window.probeClicks), 1);
    await page.close();
  });

  it('the document never scrolls; the page container does', async () => {
    const { page } = await open('/register');
    await page.waitForSelector('[data-page="register"]');
    await page.evaluate(() => {
      const tall = document.createElement('div');
      tall.style.height = '3000px';
      document.querySelector('[data-page="register"]').append(tall);
    });
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 1500);
    await page.waitForFunction(() => document.querySelector('[data-page="register"]').scrollTop > 0);
    const s = await page.evaluate(() => ({
      doc: document.scrollingElement.scrollTop,
      docFits: document.documentElement.scrollHeight <= window.innerHeight,
      bodyOverflow: getComputedStyle(document.body).overflow
    }));
    assert.deepEqual(s, { doc: 0, docFits: true, bodyOverflow: 'hidden' });
    await page.close();
  });

  it('marks the document when the shell reports Android, and not otherwise', async () => {
    for (const android of [false, true]) {
      const { page } = await open('/login', { android });
      await page.waitForSelector('[data-page="login"]');
      await page.waitForFunction(() => window.__quorvantCalls.some(([n]) => n === 'is_android'));
      await page.waitForTimeout(50);
      const m = await page.evaluate(() => ({
        cls: document.documentElement.classList.contains('is-android'),
        height: getComputedStyle(document.documentElement).getPropertyValue('--android-status-bar-height').trim(),
        padding: getComputedStyle(document.querySelector('main.main-content').firstElementChild).paddingTop
      }));
      assert.deepEqual(m, android ? { cls: true, height: '1.6rem', padding: '25.6px' } : { cls: false, height: '0rem', padding: '0px' });
      await page.close();
    }
  });

  it('renders the sign-in route at 1000 × 650 with Chinese text, nothing clipped', async () => {
    const { page } = await open('/login', { viewport: { width: 1000, height: 650 } });
    await page.waitForSelector('[data-page="login"]');
    await page.evaluate(() => document.fonts.ready);
    const r = await page.evaluate(() => ({
      cjk: document.fonts.check('16px "Noto Sans CJK SC"', '手机登录'),
      // Visible text that runs past the window's edges.
      clipped: [...document.querySelectorAll('[data-page="login"] *')]
        .filter((el) => el.childElementCount === 0 && el.textContent.trim() !== '')
        .filter((el) => {
          const b = el.getBoundingClientRect();
          return b.width > 0 && b.height > 0 && (b.left < 0 || b.top < 0 || b.right > innerWidth || b.bottom > innerHeight);
        })
        .map((el) => el.textContent.trim()),
      docFits: document.documentElement.scrollHeight <= innerHeight
    }));
    assert.deepEqual(r, { cjk: true, clipped: [], docFits: true });
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'webshell-login-chromium.png') });
    await page.close();
  });
});
