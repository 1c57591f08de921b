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

// Clicks, as the pointer would (so an overlay in the way fails the click), the first
// visible button, option, tab or label whose text is exactly `text`.
export async function clickText(app, text, { within = 'body', last = false } = {}) {
  const mark = 'c' + ++clicks;
  await until(
    app,
    (t, scope, pickLast, id) => {
      const root = document.querySelector(scope) ?? document.body;
      const hits = [...root.querySelectorAll('button, [role="option"], [role="tab"], label, a')].filter(
        (el) => el.textContent.trim() === t && el.getClientRects().length > 0,
      );
      const el = pickLast ? hits.at(-1) : hits[0];
      if (!el) return false;
      el.scrollIntoView({ block: 'center' });
      el.setAttribute('data-e2e-click', id);
      return true;
    },
    { args: [text, within, last, mark], timeout: 10000 },
  );
  await app.click(await app.find(`[data-e2e-click="${mark}"]`));
}

// Clicks the element a selector names, as the pointer would.
export async function clickOn(app, css) {
  await until(app, (selector) => document.querySelector(selector)?.getClientRects().length > 0, { args: [css] });
  await app.click(await app.find(css));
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
