// ImageUtils with the real compression library in headless Chromium: jsdom has no
// canvas, so sizes, types and quality are checked here against a bundle of the module.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../lib/chromium.mjs';
import { serveFolder } from '../lib/static-server.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const PAGE = `<!doctype html><meta charset="utf-8"><script type="module">
import { ImageUtils } from './imageutils.js';
function canvas(w, h, paint) {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  paint(c.getContext('2d'), w, h);
  return c;
}
function toFile(c, type, name, quality) {
  return new Promise((resolve) => c.toBlob((b) => resolve(new File([b], name, { type })), type, quality));
}
function photo(ctx, w, h) {
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, '#27B272'); g.addColorStop(1, '#447AF5');
  ctx.fillStyle = g; ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = '#fff'; ctx.font = '200px sans-serif'; ctx.fillText('林地 3000×2000', 100, 1000);
}
function noise(ctx, w, h) {
  const img = ctx.createImageData(w, h);
  let seed = 7;
  for (let i = 0; i < img.data.length; i++) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    img.data[i] = i % 4 === 3 ? 255 : seed & 255;
  }
  ctx.putImageData(img, 0, 0);
}
function size(dataUrl) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
    img.onerror = reject;
    img.src = dataUrl;
  });
}
async function run(file, options) {
  try {
    const r = await ImageUtils.compressAndToBase64(file, options);
    return { ok: true, inType: file.type, inSize: file.size, type: r.file.type, bytes: r.file.size,
             prefix: r.base64.slice(0, r.base64.indexOf(',') + 1), dims: await size(r.base64),
             base64: r.base64.slice(r.base64.indexOf(',') + 1) };
  } catch (e) {
    return { ok: false, message: e.message };
  }
}
window.cases = {
  photo: async () => run(await toFile(canvas(3000, 2000, photo), 'image/jpeg', 'photo.jpg', 0.95)),
  portrait: async () => run(await toFile(canvas(1000, 4000, photo), 'image/jpeg', 'tall.jpg', 0.95)),
  bigPng: async () => run(await toFile(canvas(770, 770, noise), 'image/png', 'scan.png')),
  smallPng: async () => run(await toFile(canvas(300, 200, photo), 'image/png', 'icon.png')),
  notImage: async () => run(new File(['not an image'], 'a.jpg', { type: 'image/jpeg' })),
  quality: async () => {
    const f = await toFile(canvas(1200, 800, photo), 'image/jpeg', 'q.jpg', 1);
    const [d, q8, q5] = [await run(f), await run(f, { quality: 0.8 }), await run(f, { quality: 0.5 })];
    return { same: d.base64 === q8.base64, lower: q5.bytes < d.bytes };
  }
};
window.ready = true;
</script>`;

describe('ImageUtils in a real browser', () => {
  let dir, server, browser, page;

  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), 'quorvant-imageutils-'));
    await build({
      configFile: false,
      root: top,
      logLevel: 'silent',
      build: {
        outDir: dir,
        emptyOutDir: false,
        minify: false,
        lib: { entry: path.join(top, 'web/lib/webshell/ImageUtils.ts'), formats: ['es'], fileName: () => 'imageutils.js' }
      }
    });
    server = await serveFolder(dir, { '/index.html': { type: 'text/html; charset=utf-8', body: PAGE } });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.goto(server.url + '/index.html');
    await page.waitForFunction(() => window.ready === true);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const run = (name) => page.evaluate((n) => window.cases[n](), name);

  it('brings a 3000 × 2000 photograph down to 1920 × 1280 JPEG', async () => {
    const r = await run('photo');
    assert.equal(r.ok, true, r.message);
    assert.deepEqual(r.dims, [1920, 1280]);
    assert.equal(r.type, 'image/jpeg');
    assert.equal(r.prefix, 'data:image/jpeg;base64,');
  });

  it('keeps a tall image within 1920 in height', async () => {
    const r = await run('portrait');
    assert.deepEqual(r.dims, [480, 1920]);
  });

  it('turns a PNG of about 2 MB into a JPEG', async () => {
    const r = await run('bigPng');
    assert.equal(r.ok, true, r.message);
    assert.equal(r.inType, 'image/png');
    assert.ok(r.inSize > 1_900_000 && r.inSize < 2_200_000, `input PNG is ${r.inSize} bytes`);
    assert.equal(r.type, 'image/jpeg');
    assert.equal(r.prefix, 'data:image/jpeg;base64,');
    assert.deepEqual(r.dims, [770, 770]);
  });

  it('keeps a PNG below 1,000,000 bytes a PNG', async () => {
    const r = await run('smallPng');
    assert.ok(r.inSize < 1_000_000);
    assert.equal(r.type, 'image/png');
    assert.equal(r.prefix, 'data:image/png;base64,');
  });

  it('compresses with quality 0.8 unless told otherwise', async () => {
    assert.deepEqual(await run('quality'), { same: true, lower: true });
  });

  it('rejects what is not an image with 图片压缩失败: and the library message', async () => {
    const r = await run('notImage');
    assert.equal(r.ok, false);
    assert.match(r.message, /^图片压缩失败: .+/);
  });
});
