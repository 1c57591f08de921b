// The web UI's shell in the real window: every route's page shell comes from the
// embedded table over the shell's local origin, the error page, toasts, the loading
// overlay, and a look at the sign-in route at the window's minimum size.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/app.mjs';
import * as web from './lib/web.mjs';

describe('web UI shell in the real window', () => {
  let app;

  before(async () => {
    app = await launch({ name: 'webshell' });
  });

  after(async () => {
    await app?.close();
  });

  // The route "/" is the start page; a window that opened at /index.html would get
  // the router's 404 page instead.
  it('the window opens at "/" and shows the start page', async () => {
    // The harness has just started the program; nothing has navigated yet.
    const start = await app.waitFor(
      `return !!document.querySelector('main.main-content [data-page]') && { path: location.pathname, page: document.querySelector('main [data-page]').dataset.page };`
    );
    assert.deepEqual(start, { path: '/', page: 'login' });
  });

  it('each of the six routes loads its page shell from the embedded table and shows its page', async () => {
    for (const [route, mark] of web.ROUTE_PAGES) {
      await web.openRoute(app, route);
      await web.waitForSelector(app, mark.split(', ').map((m) => `main.main-content ${m}`).join(', '));
      const shell = await app.execute(`
        // The shell's relative links ("./" or "../") resolve into the local origin.
        const scripts = [...document.querySelectorAll('link[rel="modulepreload"], link[rel="stylesheet"]')].map((l) => l.href);
        return {
          origin: location.origin,
          path: location.pathname + location.search,
          theme: document.body.dataset.theme,
          portalLast: document.body.lastElementChild.id,
          title: document.title,
          assetsFromOrigin: scripts.length > 0 && scripts.every((n) => n.startsWith(location.origin + '/_app/immutable/')),
          android: document.documentElement.classList.contains('is-android')
        };`);
      assert.deepEqual(
        shell,
        {
          origin: web.LOCAL_ORIGIN,
          path: route === '/home' ? shell.path : route,
          theme: 'crimson',
          portalLast: 'portal',
          title: 'Quorvant',
          assetsFromOrigin: true,
          android: false
        },
        route
      );
    }
  });

  it('the start page shows what the shell answers to get_app_version', async () => {
    await web.openRoute(app, '/');
    const version = await app.invoke('get_app_version', {});
    await app.waitFor(`return document.querySelector('[data-testid="version"]')?.textContent.trim() === ${JSON.stringify('v' + version.version)};`);
  });

  it('reloading the window on an open project shows the same project again', async () => {
    await web.openRoute(app, '/projectInfo?id=project_42');
    await app.execute(`window.__beforeReload = true; location.reload(); return true;`);
    await app.waitFor(
      `return !window.__beforeReload && document.readyState === 'complete' && !!window.__quorvantUi && !!document.querySelector('[data-page="projectInfo"]');`
    );
    assert.ok(await web.query(app, '[data-page="projectInfo"][data-project-id="project_42"]'));
  });

  it('an unknown path shows the router error page', async () => {
    await web.openRoute(app, '/no-such-page');
    assert.equal((await web.query(app, 'main h1')).text, '404');
    assert.equal((await web.query(app, 'main p')).text, 'Not Found');
  });

  it('client navigation keeps the layout and adds a history entry', async () => {
    await web.openRoute(app, '/register');
    const before = await app.execute(`return history.length;`);
    await web.goTo(app, '/projectInfo?id=p42');
    await web.waitForSelector(app, '[data-page="projectInfo"]');
    assert.ok(await web.query(app, '[data-page="projectInfo"][data-project-id="p42"]'));
    assert.equal(await app.execute(`return history.length;`), before + 1);
    await web.back(app);
    await web.waitForSelector(app, '[data-page="register"]');
  });

  it('a toast appears near the bottom and disappears after its duration', async () => {
    await web.openRoute(app, '/register');
    // Times taken in the page, so the driver's round trips do not count.
    await app.execute(`
      window.toastTimes = {};
      new MutationObserver(() => {
        const el = [...document.querySelectorAll('[role="alert"]')].find((a) => a.textContent.trim() === '保存成功');
        if (el && !window.toastTimes.shown) window.toastTimes.shown = performance.now();
        if (!el && window.toastTimes.shown && !window.toastTimes.gone) window.toastTimes.gone = performance.now();
      }).observe(document.body, { childList: true, subtree: true });
      return true;`);
    await web.showToast(app, '保存成功', 'success', 1500);
    await app.waitFor(`return !!window.toastTimes.shown;`);
    const shown = (await web.queryAll(app, '[role="alert"]')).find((a) => a.text === '保存成功');
    assert.equal(shown.visible, true);
    const { width, height } = await web.innerSize(app);
    assert.ok(Math.abs(shown.rect.x + shown.rect.width / 2 - width / 2) < 2, 'centred');
    assert.ok(height - (shown.rect.y + shown.rect.height) < 40, 'at the bottom');
    await app.waitFor(`return !!window.toastTimes.gone;`, { timeout: 5000 });
    const { shown: t0, gone: t1 } = await app.execute(`return window.toastTimes;`);
    // Its own 1500 ms, not the default 3000; a busy page may run the timer a little late.
    assert.ok(t1 - t0 >= 1400 && t1 - t0 < 2500, `the toast lived ${Math.round(t1 - t0)} ms`);
  });

  it('the loading overlay blocks a real click on the page', async () => {
    await web.openRoute(app, '/register');
    await app.execute(`
      const b = document.createElement('button');
      b.id = 'probe';
      b.textContent = 'probe';
      b.style.cssText = 'position:fixed;left:100px;top:100px;width:120px;height:40px;';
      b.onclick = () => (window.probeClicks = (window.probeClicks || 0) + 1);
      document.querySelector('[data-page="register"]').append(b);
      return true;`);
    await web.setLoading(app, true, '加载中...');
    await web.waitForSelector(app, '[data-testid="loading-overlay"]');
    await web.clickAt(app, 160, 120);
    assert.equal(await app.execute(`return window.probeClicks || 0;`), 0);
    await web.setLoading(app, false);
    await web.waitForSelector(app, '[data-testid="loading-overlay"]', { gone: true });
    await web.clickAt(app, 160, 120);
    assert.equal(await app.execute(`return window.probeClicks || 0;`), 1);
  });

  it('the sign-in route at 1000 × 650: Chinese text renders and nothing is clipped', async () => {
    await web.openRoute(app, '/login');
    const inner = await web.resizeInner(app, 1000, 650);
    assert.deepEqual(inner, { width: 1000, height: 650 });
    const layout = await app.execute(`
      const page = document.querySelector('[data-page="login"]');
      const leaves = [...page.querySelectorAll('*')].filter((el) => el.childElementCount === 0 && el.textContent.trim() !== '');
      const clipped = leaves.filter((el) => {
        const b = el.getBoundingClientRect();
        return b.width > 0 && b.height > 0 && (b.left < 0 || b.top < 0 || b.right > innerWidth || b.bottom > innerHeight);
      }).map((el) => el.textContent.trim());
      return { clipped, docFits: document.scrollingElement.scrollHeight <= innerHeight,
               cjk: document.fonts.check('16px "Noto Sans CJK SC"', '手机登录'),
               labels: ['手机登录', '微信登录'].every((t) => page.textContent.includes(t)) };`);
    assert.deepEqual(layout, { clipped: [], docFits: true, cjk: true, labels: true });
    const file = await web.screenshotAt(app, 'webshell-login-1000x650');
    console.log(`screenshot: ${file}`);
  });
});
