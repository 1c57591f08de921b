// The stand-in of the online office editor, as the static host serves it, in a plain browser.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { freePorts } from '../../../tests/lib/ports.mjs';
import { launchChromium } from '../../../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceSh = path.join(here, '..', 'service.sh');

let tmp, settingsFile, settings, browser, page;

const svc = (action) => promisify(execFile)('bash', [serviceSh, action, settingsFile], { encoding: 'utf8' });

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'office-editor-test-'));
  const [port, tilesPort, tilesPublicPort] = await freePorts(3);
  const b = `http://127.0.0.1:${port}`;
  settings = {
    dataDir: 'data',
    cors: { allowedOrigins: ['*'] },
    objectStore: { publicBase: `${b}/oss/`, writeBase: `${b}/oss/`, writeUser: 'w', writePassword: 'p' },
    staticHost: { url: `${b}/static/`, host: '127.0.0.1', port },
    tiles: { url: `http://127.0.0.1:${tilesPublicPort}`, token: 't', internalPort: tilesPort },
  };
  settingsFile = path.join(tmp, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings));
  await svc('start');
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setContent('<div id="container" style="height: 600px"></div>');
});

after(async () => {
  await browser?.close();
  try { await svc('stop'); } catch {}
  fs.rmSync(tmp, { recursive: true, force: true });
});

const sdkUrl = () => settings.staticHost.url + 'office/web-office-sdk.js';

test('opens the document editable in place and inserts after the caret', async () => {
  const text = await page.evaluate(async (url) => {
    const { default: sdk } = await import(url);
    const mount = document.getElementById('container');
    const editor = sdk.init({ officeType: sdk.OfficeType.Writer, appId: 'QV12345678ABCDEF', token: 'tok', fileId: '8', mount });
    const before = editor.Application;
    await editor.ready();
    const page = mount.querySelector('[contenteditable="true"]');
    // The caret right after "申请人：", then a click elsewhere (the drawer) moves focus away.
    const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode()) && node.data !== '申请人：');
    const line = node.parentElement.closest('p');
    const range = document.createRange();
    range.setStart(node, node.length);
    range.collapse(true);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    await new Promise((r) => setTimeout(r, 50));
    getSelection().removeAllRanges();
    await editor.Application.ActiveDocument.Selection.InsertAfter('333');
    await editor.Application.ActiveDocument.Selection.InsertAfter('1');
    return { before: before === undefined, title: page.textContent.includes('不动产登记申请书'), line: line.textContent, editable: page.isContentEditable };
  }, sdkUrl());
  assert.deepEqual(text, { before: true, title: true, line: '申请人：3331', editable: true });
});

test('refuses to start without a token or a text document, and a missing document fails ready', async () => {
  const result = await page.evaluate(async (url) => {
    const { default: sdk } = await import(url);
    const mount = document.getElementById('container');
    const refusal = (options) => {
      try {
        sdk.init({ officeType: 'w', appId: '', token: 't', fileId: '8', mount, ...options });
        return null;
      } catch (err) {
        return err.message;
      }
    };
    const missing = sdk.init({ officeType: 'w', appId: '', token: 't', fileId: 'none', mount });
    return {
      noToken: refusal({ token: '' }),
      sheet: refusal({ officeType: 's' }),
      ready: await missing.ready().then(() => 'ready', (err) => err.message),
    };
  }, sdkUrl());
  assert.match(result.noToken, /access token/);
  assert.match(result.sheet, /Writer/);
  assert.match(result.ready, /404/);
});
