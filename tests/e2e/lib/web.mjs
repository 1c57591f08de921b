// Helpers for driving the web UI in the real window, on top of the harness in
// app.mjs: open a route from the embedded table, navigate client-side, read the
// DOM, use the shared stores, resize and screenshot, and seed a session.
//
//   import { launch } from './lib/app.mjs';
//   import * as web from './lib/web.mjs';
//   const app = await launch({ name: 'my-suite' });
//   await web.openRoute(app, '/login');            // full load: the route's page shell
//   await web.goTo(app, '/projectInfo?id=p1');     // client-side, adds a history entry
//   await web.waitForSelector(app, '[data-page="projectInfo"]');
//   const el = await web.query(app, 'main h1');    // { text, visible, rect } or null
//   await web.showToast(app, '已保存');  await web.setLoading(app, true, '加载中...');
//   await web.clickAt(app, x, y);                  // a real pointer click at window coordinates
//   await web.screenshotAt(app, 'login', { width: 1000, height: 650 });
//   await web.seedSession(app, { token, userInfo }); // what a sign-in stores, for pages behind it
import { LOCAL_ORIGIN } from './app.mjs';

export { LOCAL_ORIGIN };

/** The six routes and the `data-page` mark their page carries. */
export const ROUTE_PAGES = [
  ['/', 'start'],
  ['/home', 'home'],
  ['/login', 'login'],
  ['/projectInfo?id=project_1700000000000_abc', 'projectInfo'],
  ['/register', 'register'],
  ['/register/openLogin', 'openLogin']
];

/** Resolves when the root layout is mounted and a page (or the error page) shows. */
export function waitForApp(app, { timeout = 20000 } = {}) {
  return app.waitFor(
    `return document.readyState === 'complete' && !!window.__quorvantUi &&
            !!document.querySelector('main.main-content > *') && location.href`,
    { timeout }
  );
}

/** Loads a route as a new document from the shell's local origin (its page shell). */
export async function openRoute(app, route) {
  await app.navigate(LOCAL_ORIGIN + route);
  await app.waitForBridge();
  return waitForApp(app);
}

/** Client-side navigation through the application's own `navigate.to`. */
export async function goTo(app, path) {
  await app.executeAsync(
    `const [path, done] = arguments;
     window.__quorvantUi.navigate.to(path).then(() => done(true), (e) => done(String(e)));`,
    path
  );
}

export function back(app) {
  return app.execute(`window.__quorvantUi.navigate.back(); return true;`);
}

const DESCRIBE = `
  const describe = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return {
      text: el.textContent.trim(),
      visible: r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none',
      rect: { x: r.x, y: r.y, width: r.width, height: r.height }
    };
  };`;

/** The first element matching css: { text, visible, rect }, or null. */
export function query(app, css) {
  return app.execute(`${DESCRIBE} const el = document.querySelector(arguments[0]); return el ? describe(el) : null;`, css);
}

export function queryAll(app, css) {
  return app.execute(`${DESCRIBE} return [...document.querySelectorAll(arguments[0])].map(describe);`, css);
}

/** Waits until css matches (or, with gone, until it no longer does). */
export function waitForSelector(app, css, { gone = false, timeout = 20000 } = {}) {
  const test = gone ? `!document.querySelector(${JSON.stringify(css)})` : `!!document.querySelector(${JSON.stringify(css)})`;
  return app.waitFor(`return ${test};`, { timeout, interval: 50 });
}

/** Runs a function body in the page with the application's shared stores in scope as `ui`. */
export function withUi(app, body, ...args) {
  return app.execute(`const ui = window.__quorvantUi; ${body}`, ...args);
}

export function showToast(app, message, type = 'success', duration = 3000) {
  return withUi(app, `ui.toast.show(arguments[0], arguments[1], arguments[2]); return true;`, message, type, duration);
}

export function setLoading(app, show, text = '') {
  return withUi(app, `ui.isLoading.set(arguments[0], arguments[1]); return true;`, show, text);
}

/** The current toast list and overlay state. */
export function uiState(app) {
  return withUi(app, `return ui.snapshot();`);
}

/** A real left click (W3C pointer actions) at window coordinates. */
export function clickAt(app, x, y) {
  return app.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, x: Math.round(x), y: Math.round(y), origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 }
      ]
    }
  ]);
}

export function innerSize(app) {
  return app.execute(`return { width: window.innerWidth, height: window.innerHeight };`);
}

/** Sizes the window so the page gets exactly width × height (decorations differ by display). */
export async function resizeInner(app, width, height) {
  for (let i = 0; i < 3; i++) {
    const inner = await innerSize(app);
    if (inner.width === width && inner.height === height) return inner;
    const rect = await app.windowRect();
    await app.setWindowRect({ width: rect.width + width - inner.width, height: rect.height + height - inner.height });
    await app.waitFor(`return window.innerWidth === ${width} && window.innerHeight === ${height};`, { timeout: 3000 }).catch(() => {});
  }
  return innerSize(app);
}

/** Screenshot of the window (out/test-logs/screenshots/name.png), optionally at a page size. */
export async function screenshotAt(app, name, size) {
  if (size) await resizeInner(app, size.width, size.height);
  await app.execute(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`).catch(() => {});
  return app.screenshot(name);
}

/**
 * Stores a session the way a sign-in does (the key-value store: IndexedDB "app_storage",
 * store "key_value", out-of-line keys `token` and `userInfo`), so pages behind the
 * sign-in can be opened directly. The sign-in page itself drives the real road.
 */
export function seedSession(app, { token, userInfo }) {
  return app.executeAsync(
    `const [token, userInfo, done] = arguments;
     const open = indexedDB.open('app_storage', 1);
     open.onupgradeneeded = () => {
       if (!open.result.objectStoreNames.contains('key_value')) open.result.createObjectStore('key_value');
     };
     open.onerror = () => done(String(open.error));
     open.onsuccess = () => {
       const db = open.result;
       const tx = db.transaction('key_value', 'readwrite');
       tx.objectStore('key_value').put(token, 'token');
       tx.objectStore('key_value').put(userInfo, 'userInfo');
       tx.oncomplete = () => { db.close(); done(true); };
       tx.onerror = () => done(String(tx.error));
     };`,
    token,
    userInfo
  );
}

export function clearSession(app) {
  return app.executeAsync(
    `const done = arguments[0];
     const req = indexedDB.deleteDatabase('app_storage');
     req.onsuccess = () => done(true);
     req.onerror = () => done(String(req.error));
     req.onblocked = () => done('blocked');`
  );
}
