// Page helpers for end-to-end tests: run functions in the page, and act on what a
// user sees, by visible text.
//
//   await inPage(app, (a, b) => a + b, 1, 2)
//   await until(app, () => location.pathname === '/home')
//   await clickText(app, '新建项目', { within: '[data-testid="project-tab"]' })
//   await typeInto(app, 'input[placeholder="请输入"]', '林区一号')
//   await waitForText(app, '删除成功')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs a function in the page (WebDriver takes a script body; arguments are JSON).
export function inPage(app, fn, ...args) {
  return app.execute(`return (${fn.toString()}).apply(null, arguments)`, ...args);
}

// Polls a page function until it returns something truthy.
export async function until(app, fn, { args = [], timeout = 20000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await inPage(app, fn, ...args);
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${fn} (last: ${last})`);
}

let clicks = 0;

// In the page: whether a pointer at the element's centre reaches it, as a user's click
// would; else scrolls it into view for the next look. WebKitWebDriver clicks at those
// coordinates whatever covers them (a loading overlay, a toast), so a click sent while
// something covers the element is lost without an error.
function reachable(el) {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  // A control drawn by its label (a switch, a custom radio) is reached through the label.
  const labels = [...(el.labels ?? [])];
  if (hit && (el.contains(hit) || (el instanceof HTMLLabelElement && el.control === hit) || labels.some((l) => l.contains(hit)))) return true;
  el.scrollIntoView({ block: 'center' });
  return false;
}

// Marks the element for WebDriver once the pointer can reach it; the failure names
// what covers it.
async function markReachable(app, find, args, what, timeout) {
  const mark = 'c' + ++clicks;
  const probe = `const reachable = ${reachable.toString()};
    const el = (${find.toString()}).apply(null, arguments[0]);
    if (!el) return 'missing';
    if (!reachable(el)) {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return 'covered by ' + (hit ? hit.tagName + (hit.dataset.testid ? '[' + hit.dataset.testid + ']' : '') + ' ' + String(hit.className).slice(0, 60) + ' "' + hit.textContent.trim().slice(0, 40) + '"' : 'nothing (off screen)');
    }
    el.setAttribute('data-e2e-click', arguments[1]);
    return 'ok';`;
  const end = Date.now() + timeout;
  let last = '';
  while (Date.now() < end) {
    last = await app.execute(probe, args, mark).catch((err) => String(err));
    if (last === 'ok') return `[data-e2e-click="${mark}"]`;
    await sleep(100);
  }
  throw new Error(`cannot click ${what}: ${last}`);
}

// The look and the click are two requests: a toast or an overlay that comes between them
// takes the click, which the driver refuses as intercepted (no event reaches the page), so
// it goes again from the look.
async function clickReachable(app, find, args, what, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const marked = await markReachable(app, find, args, what, Math.max(1000, end - Date.now()));
    try {
      return await app.click(await app.find(marked));
    } catch (err) {
      if (Date.now() > end || !/intercepted/.test(String(err))) throw err;
      await sleep(200);
    }
  }
}

// Clicks, as the pointer would (waiting while an overlay covers it), the first visible
// button, option, tab or label whose text is exactly `text`.
export async function clickText(app, text, { within = 'body', last = false, timeout = 30000 } = {}) {
  const find = (t, scope, pickLast) => {
    const root = document.querySelector(scope) ?? document.body;
    const hits = [...root.querySelectorAll('button, [role="option"], [role="tab"], label, a')].filter(
      (el) => el.textContent.trim() === t && el.getClientRects().length > 0,
    );
    return (pickLast ? hits.at(-1) : hits[0]) ?? null;
  };
  await clickReachable(app, find, [text, within, last], `"${text}"`, timeout);
}

// Clicks the element a selector names, as the pointer would.
export async function clickOn(app, css, { timeout = 30000 } = {}) {
  const find = (selector) => {
    const el = document.querySelector(selector);
    return el && el.getClientRects().length > 0 ? el : null;
  };
  await clickReachable(app, find, [css], css, timeout);
}

export async function typeInto(app, css, text) {
  await inPage(
    app,
    (selector) => {
      const input = document.querySelector(selector);
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    css,
  );
  await app.type(await app.find(css), text);
}

export const waitForText = (app, text, timeout = 10000) =>
  until(app, (t) => document.body.innerText.includes(t), { args: [text], timeout });

export const waitForNoText = (app, text, timeout = 10000) =>
  until(app, (t) => !document.body.innerText.includes(t), { args: [text], timeout });

// The application's loading overlay, gone.
// Fails with the overlay's text, which names the work it waits for.
export const overlayGone = (app, timeout = 60000) =>
  until(app, () => !document.querySelector('[data-testid="loading-overlay"]'), { timeout }).catch(async (err) => {
    const text = await inPage(app, () => document.querySelector('[data-testid="loading-overlay"]')?.textContent.trim() ?? null).catch(() => undefined);
    throw new Error(`${err.message}; the overlay says ${JSON.stringify(text)}`);
  });

// Clicks once no loading overlay covers the element (the project's sections load behind
// it first, for up to a minute on a loaded machine); an overlay back between the look and
// the click is waited out by the click itself.
export async function clickThrough(app, css) {
  await overlayGone(app);
  await clickOn(app, css);
}

// Shows the tab `[data-tab=label]`: its panel `[data-panel=label]` shown, its fade
// over, and `inside` (a selector) in it. A click that left the tab unselected (a toast
// came over it between the look and the click, which the driver does not report) goes
// again; a selected tab whose panel does not show fails with a screenshot and the state
// of every tab and panel.
export async function showTab(app, label, { inside = '', timeout = 30000 } = {}) {
  const selected = (l) => document.querySelector(`[data-tab="${l}"]`)?.getAttribute('aria-selected') === 'true';
  for (let i = 0; i < 3; i++) {
    await clickThrough(app, `[data-tab="${label}"]`);
    if (await until(app, selected, { args: [label], timeout: 5000 }).catch(() => false)) break;
  }
  const shown = (l, c) => {
    const panel = document.querySelector(`[data-panel="${l}"][aria-hidden="false"]`);
    return !!panel && (!c || !!panel.querySelector(c)) && getComputedStyle(panel).opacity === '1';
  };
  await until(app, shown, { args: [label, inside], timeout }).catch(async (err) => {
    await app.screenshot('tab-' + label).catch(() => undefined);
    const state = await inPage(app, () => [
      ...[...document.querySelectorAll('[data-tab]')].map((t) => `tab ${t.dataset.tab}:${t.getAttribute('aria-selected')}`),
      ...[...document.querySelectorAll('[data-panel]')].map((p) => `panel ${p.dataset.panel}:${p.getAttribute('aria-hidden')}:${p.dataset.created}:${getComputedStyle(p).opacity}`),
    ]).catch((e) => [String(e)]);
    throw new Error(`${err.message} ; ${state.join(', ')}`);
  });
}
