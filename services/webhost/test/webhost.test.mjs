// Object store, static host and tiles through the real nginx and tile server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import crypto from 'node:crypto';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { freePorts } from '../../../tests/lib/ports.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceSh = path.join(here, '..', 'service.sh');
const ORIGIN = 'http://127.0.0.1:9';
const TOKEN = 'a'.repeat(64);
const WRITE = { user: 'writer', password: 'pa:ss wörd' };
const CENTER_15 = [25743, 14044]; // the tile of the demo area's centre at zoom 15

let tmp, settingsFile, settings, dataDir, port;

async function svc(action) {
  const { stdout } = await promisify(execFile)('bash', [serviceSh, action, settingsFile], { encoding: 'utf8' });
  return stdout;
}
const basic = (u, p) => 'Basic ' + Buffer.from(`${u}:${p}`).toString('base64');
const writeAuth = basic(WRITE.user, WRITE.password);
const oss = (name) => settings.objectStore.publicBase + name;
const tileUrl = (layer, z, x, y, token = TOKEN) =>
  `${settings.tiles.url.replace(/\/$/, '')}/base/v1/${layer}/${z}/${x}/${y}?tmsIds=w&format=webp&token=${token}`;
function control(c) {
  const f = path.join(dataDir, 'webhost', 'tiles-control.json');
  if (c === null) fs.rmSync(f, { force: true });
  else fs.writeFileSync(f, JSON.stringify(c));
}
// A request with its path sent exactly as given (fetch would normalise it).
function raw(method, rawPath, headers = {}, body) {
  return new Promise((resolve, reject) => {
    // One connection per request: a refused request's unread body must not be read as
    // the start of the next request on a kept-alive connection.
    const req = http.request({ host: '127.0.0.1', port, method, path: rawPath, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'webhost-test-'));
  let tilesPort;
  let tilesPublicPort;
  [port, tilesPort, tilesPublicPort] = await freePorts(3);
  const b = `http://127.0.0.1:${port}`;
  settings = {
    dataDir: 'data',
    cors: { allowedOrigins: ['quorvant://localhost', ORIGIN] },
    objectStore: { publicBase: `${b}/oss/`, writeBase: `${b}/oss/`, writeUser: WRITE.user, writePassword: WRITE.password },
    staticHost: { url: `${b}/static/`, host: '127.0.0.1', port },
    // The tile service on a port of its own, paths from the root, as the offline cache's
    // file naming (kind = fourth path piece) expects.
    tiles: { url: `http://127.0.0.1:${tilesPublicPort}`, token: TOKEN, internalPort: tilesPort },
  };
  settingsFile = path.join(tmp, 'settings.json');
  dataDir = path.join(tmp, 'data');
  fs.writeFileSync(settingsFile, JSON.stringify(settings));
  await svc('start');
});

after(async () => {
  try { await svc('stop'); } catch {}
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('starts from an empty data folder and reports healthy', async () => {
  assert.match(await svc('status'), /running/);
  for (const f of ['nginx.pid', 'tiles.pid', 'nginx.conf', 'htpasswd']) {
    assert.ok(fs.existsSync(path.join(dataDir, 'webhost', f)), f);
  }
  assert.ok(!fs.readFileSync(path.join(dataDir, 'webhost', 'htpasswd'), 'utf8').includes(WRITE.password));
});

test('update manifest keyed by platform, with the installer and its sha256', async () => {
  const r = await fetch(settings.staticHost.url + 'upgrade/tandrel_version.json?t=' + Date.now(), { headers: { Origin: ORIGIN } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
  const m = await r.json();
  for (const key of ['version', 'build', 'date', 'changelog', 'forceUpdate', 'downloadUrl']) assert.ok(key in m.windows, key);
  assert.ok(Array.isArray(m.windows.changelog));
  assert.ok(m.android.downloadUrl.startsWith(settings.staticHost.url));
  assert.ok(m.windows.downloadUrl.startsWith(settings.staticHost.url));
  const inst = await fetch(m.windows.downloadUrl, { headers: { Origin: ORIGIN } });
  assert.equal(inst.status, 200);
  assert.equal(inst.headers.get('access-control-allow-origin'), ORIGIN);
  const bytes = Buffer.from(await inst.arrayBuffer());
  assert.equal(Number(inst.headers.get('content-length')), bytes.length);
  assert.equal(crypto.createHash('sha256').update(bytes).digest('hex'), m.windows.sha256);
});

test('avatars 1 to 130 from the static host and under the object store', async () => {
  const cases = [
    [settings.staticHost.url + 'face/1.png', 200],
    [settings.staticHost.url + '/face/130.png', 200], // the page joins base and "/face/n.png"
    [oss('/face/7.png'), 200],
    [settings.staticHost.url + 'face/131.png', 404],
  ];
  for (const [url, status] of cases) {
    const r = await fetch(url, { headers: { Origin: ORIGIN } });
    assert.equal(r.status, status, url);
    if (status !== 200) continue;
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
    const b = Buffer.from(await r.arrayBuffer());
    assert.equal(b.subarray(1, 4).toString(), 'PNG');
  }
  assert.equal((await fetch(oss('face/1.png'), { method: 'PUT', headers: { Authorization: writeAuth }, body: 'x' })).status, 403);
});

// Minimal protobuf reader: the glyph ids and bitmap sizes of a range file.
function readGlyphs(buf) {
  let i = 0;
  const varint = (b) => { let n = 0, s = 0, c; do { c = b[i++]; n += (c & 0x7f) * 2 ** s; s += 7; } while (c & 0x80); return n; };
  const fields = (b, start, end, fn) => {
    i = start;
    while (i < end) {
      const key = varint(b), f = Math.floor(key / 8), w = key & 7;
      if (w === 0) fn(f, varint(b));
      else if (w === 2) { const len = varint(b); const s = i; i += len; fn(f, [s, s + len]); const back = i; i = back; }
      else throw new Error('wire type ' + w);
    }
  };
  const glyphs = new Map();
  let name = '', range = '';
  fields(buf, 0, buf.length, (f, v) => {
    if (f !== 1) return;
    const after = i;
    fields(buf, v[0], v[1], (f2, v2) => {
      if (f2 === 1) name = buf.subarray(...v2).toString();
      if (f2 === 2) range = buf.subarray(...v2).toString();
      if (f2 === 3) {
        const g = {}; const back = i;
        fields(buf, v2[0], v2[1], (f3, v3) => { g[['', 'id', 'bitmap', 'width', 'height', 'left', 'top', 'advance'][f3]] = f3 === 2 ? v3[1] - v3[0] : v3; });
        glyphs.set(g.id, g); i = back;
      }
    });
    i = after;
  });
  return { name, range, glyphs };
}

test('map glyphs of the style\'s font stack cover digits, Latin letters and J', async () => {
  const url = settings.staticHost.url + 'fonts/' + encodeURIComponent('Source Han Sans CN Normal') + '/0-255.pbf';
  const r = await fetch(url, { headers: { Origin: ORIGIN } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
  const { name, range, glyphs } = readGlyphs(Buffer.from(await r.arrayBuffer()));
  assert.equal(name, 'Source Han Sans CN Normal');
  assert.equal(range, '0-255');
  for (const ch of '0123456789JABCXYZabcxyz-.') {
    const g = glyphs.get(ch.codePointAt(0));
    assert.ok(g, ch);
    assert.ok(g.width > 0 && g.advance > 0, ch);
    assert.equal(g.bitmap, (g.width + 6) * (g.height + 6), 'SDF with a 3 px border: ' + ch);
  }
  assert.ok(glyphs.get(32).advance > 0 && !glyphs.get(32).bitmap, 'space has an advance and no bitmap');
  assert.equal((await fetch(settings.staticHost.url + 'fonts/Nope/0-255.pbf')).status, 404);
});

test('user manual under the object store and the templates folder', async () => {
  const r = await fetch(oss('doc/' + encodeURIComponent('Quorvant用户使用手册') + '.pdf') + '?_cb=1', { headers: { Origin: ORIGIN } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'application/pdf');
  assert.equal(Buffer.from(await r.arrayBuffer()).subarray(0, 5).toString(), '%PDF-');
  const d = await fetch(settings.staticHost.url + 'docx/', { headers: { Origin: ORIGIN } });
  assert.equal(d.status, 200);
  assert.equal(d.headers.get('access-control-allow-origin'), ORIGIN);
});

test('the eight Word templates under docx/, as the files of static/docx', async () => {
  const names = ['diaochabiao', 'diaocha1', 'linquanbiao', 'linquan1', 'budongchanbiao', 'budongchan1', 'zongdibiao', 'zongdi1'];
  for (const name of names) {
    const r = await fetch(settings.staticHost.url + 'docx/' + name + '.docx', { headers: { Origin: ORIGIN } });
    assert.equal(r.status, 200, name);
    assert.equal(r.headers.get('content-type'), 'application/vnd.openxmlformats-officedocument.wordprocessingml.document');
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
    const bytes = Buffer.from(await r.arrayBuffer());
    assert.ok(bytes.equals(fs.readFileSync(path.join(here, '..', 'static', 'docx', name + '.docx'))), name);
  }
  assert.equal((await fetch(settings.staticHost.url + 'docx/nope.docx')).status, 404);
  assert.equal(await raw('GET', '/static/docx/..%2f..%2fsettings.json'), 400);
});

test('tiles: img and cia in the demo area, a plain tile elsewhere, CORS, token checked', async () => {
  const [x, y] = CENTER_15;
  // The offline cache names files by the fourth path piece (img/cia) and the last three.
  assert.deepEqual(new URL(tileUrl('cia', 15, x, y)).pathname.split('/').slice(3), ['cia', '15', String(x), String(y)]);
  const sizes = {};
  for (const [layer, tx, ty] of [['img', x, y], ['cia', x, y], ['img', 1, 1], ['cia', 1, 1]]) {
    const r = await fetch(tileUrl(layer, 15, tx, ty), { headers: { Origin: ORIGIN } });
    assert.equal(r.status, 200, `${layer} ${tx}`);
    assert.equal(r.headers.get('content-type'), 'image/webp');
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
    const b = Buffer.from(await r.arrayBuffer());
    assert.equal(b.subarray(0, 4).toString() + b.subarray(8, 12).toString(), 'RIFFWEBP');
    sizes[`${layer}${tx}`] = b.length;
  }
  assert.notEqual(sizes[`img${x}`], sizes.img1, 'the demo tile is labelled, the plain one is not');
  const cases = [
    [tileUrl('img', 15, x, y, 'b'.repeat(64)), 403],
    [tileUrl('img', 15, x, y, ''), 403],
    [tileUrl('img', 19, x, y), 404],
    [tileUrl('vec', 15, x, y), 404],
  ];
  for (const [url, status] of cases) {
    const r = await fetch(url, { headers: { Origin: ORIGIN } });
    assert.equal(r.status, status, url);
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, 'the page can read the failure');
  }
  const pre = await fetch(tileUrl('img', 15, x, y), {
    method: 'OPTIONS', headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'user-agent' },
  });
  assert.equal(pre.status, 204);
  assert.match(pre.headers.get('access-control-allow-headers'), /User-Agent/);
});

test('tile switches: 429, 404, fail-first and latency', async (t) => {
  t.after(() => control(null));
  const url = tileUrl('img', 15, ...CENTER_15);
  const statusOf = async (u = url) => (await fetch(u, { headers: { Origin: ORIGIN } })).status;
  control({ status: 429 });
  const r = await fetch(url, { headers: { Origin: ORIGIN } });
  assert.equal(r.status, 429);
  assert.equal(r.headers.get('retry-after'), '1');
  assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
  control({ status: 404, layers: ['cia'] });
  assert.equal(await statusOf(), 200);
  assert.equal(await statusOf(tileUrl('cia', 15, ...CENTER_15)), 404);
  control({ status: 429, failFirst: 2 });
  assert.deepEqual([await statusOf(), await statusOf(), await statusOf()], [429, 429, 200]);
  control({ latencyMs: 300 });
  const t0 = Date.now();
  assert.equal(await statusOf(), 200);
  assert.ok(Date.now() - t0 >= 290);
  control(null);
  assert.equal(await statusOf(), 200);
});

test('object store: upload, public read, replace, delete', async () => {
  const name = 'varnel/7/2026-03-01/' + encodeURIComponent('身份证 正面.jpg');
  const body = crypto.randomBytes(5 * 1024 * 1024);
  let r = await fetch(settings.objectStore.writeBase + name, { method: 'PUT', headers: { Authorization: writeAuth }, body });
  assert.equal(r.status, 201);
  r = await fetch(oss(name), { headers: { Origin: ORIGIN } });
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
  assert.ok(Buffer.from(await r.arrayBuffer()).equals(body));
  r = await fetch(settings.objectStore.writeBase + name, { method: 'PUT', headers: { Authorization: writeAuth }, body: 'second' });
  assert.equal(r.status, 204);
  assert.equal(await (await fetch(oss(name))).text(), 'second');
  r = await fetch(settings.objectStore.writeBase + name, { method: 'DELETE', headers: { Authorization: writeAuth } });
  assert.equal(r.status, 204);
  assert.equal((await fetch(oss(name))).status, 404);
});

test('object store: writes without the credential and names with .. are refused', async () => {
  const name = 'varnel/7/2026-03-01/keep.txt';
  assert.equal((await fetch(oss(name), { method: 'PUT', headers: { Authorization: writeAuth }, body: 'keep' })).status, 201);
  const refused = [
    ['PUT', '/oss/varnel/x.txt', {}, 401],
    ['PUT', '/oss/varnel/x.txt', { Authorization: basic(WRITE.user, 'wrong') }, 401],
    ['PUT', '/oss/varnel/x.txt', { Authorization: 'Bearer ' + WRITE.password }, 401],
    ['DELETE', '/oss/' + name, {}, 401],
    ['PUT', '/oss/varnel/../../escape.txt', { Authorization: writeAuth }, 400],
    ['PUT', '/oss/varnel/%2e%2e/%2E%2E/escape.txt', { Authorization: writeAuth }, 400],
    ['PUT', '/oss/varnel/..%2fescape.txt', { Authorization: writeAuth }, 400],
    ['GET', '/oss/../settings.json', {}, 400],
    ['PUT', '/static/upgrade/tandrel_version.json', { Authorization: writeAuth }, 403],
  ];
  for (const [method, p, headers, status] of refused) {
    assert.equal(await raw(method, p, headers, 'x'), status, `${method} ${p}`);
  }
  assert.ok(!fs.existsSync(path.join(dataDir, 'webhost', 'escape.txt')));
  assert.ok(!fs.existsSync(path.join(dataDir, 'escape.txt')));
  assert.equal(await (await fetch(oss(name))).text(), 'keep');
});

test('a restart keeps the objects', async () => {
  const name = 'varnel/8/2026-03-02/restart.txt';
  assert.equal((await fetch(oss(name), { method: 'PUT', headers: { Authorization: writeAuth }, body: 'still here' })).status, 201);
  await svc('stop');
  await assert.rejects(svc('status'));
  await svc('start');
  assert.equal(await (await fetch(oss(name))).text(), 'still here');
  assert.equal((await fetch(tileUrl('img', 15, ...CENTER_15))).status, 200);
});

// Every file under the data folder's object store and static content, with its bytes' hash.
function storedFiles() {
  const root = path.join(dataDir, 'webhost');
  const out = {};
  for (const sub of ['oss', 'static']) {
    for (const f of fs.readdirSync(path.join(root, sub), { recursive: true })) {
      const p = path.join(root, sub, f);
      if (fs.statSync(p).isFile()) out[path.join(sub, f)] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
    }
  }
  return out;
}

test('the attack table: read-only places stay as they were for the write credential too', async () => {
  const manual = '/oss/doc/' + encodeURIComponent('Quorvant用户使用手册') + '.pdf';
  const big = () => http.request({ host: '127.0.0.1', port, method: 'PUT', path: '/oss/varnel/big.bin', headers: { Authorization: writeAuth } });
  const rows = [
    ['PUT', manual, { Authorization: writeAuth }, 403],
    ['DELETE', manual, { Authorization: writeAuth }, 403],
    ['PUT', '/oss/doc/other.pdf', { Authorization: writeAuth }, 403],
    ['PUT', '/oss/face/1.png', { Authorization: writeAuth }, 403],
    ['PUT', '/static/docx/diaochabiao.docx', { Authorization: writeAuth }, 403],
    ['DELETE', '/static/upgrade/tandrel_version.json', { Authorization: writeAuth }, 403],
    ['MKCOL', '/oss/varnel/dir/', { Authorization: writeAuth }, 405],
    ['PUT', '/oss/%2e%2e%2fsettings.json', { Authorization: writeAuth }, 400],
    ['PUT', '/oss/varnel/x.html', {}, 401],
  ];
  const before = storedFiles();
  for (const [method, p, headers, status] of rows) {
    assert.equal(await raw(method, p, headers, 'x'), status, `${method} ${p}`);
    assert.deepEqual(storedFiles(), before, `${method} ${p}: nothing changed`);
  }
  // A chunked upload over the size limit stops at the limit.
  const status = await new Promise((resolve) => {
    const req = big();
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', () => resolve(0));
    const mb = Buffer.alloc(1024 * 1024);
    let sent = 0;
    const pump = () => { while (sent < 70 && req.write(mb)) sent++; if (sent < 70) req.once('drain', () => { sent++; pump(); }); else req.end(); };
    pump();
  });
  assert.equal(status, 413);
  assert.deepEqual(storedFiles(), before, 'the big upload left nothing');
});

test('stored objects: images, PDF and office documents as themselves, anything else as a download, never sniffed', async () => {
  const cases = [
    ['a.html', '<script>alert(1)</script>', 'application/octet-stream', 'attachment'],
    ['b.HTM', '<script>alert(1)</script>', 'application/octet-stream', 'attachment'],
    ['c.svg', '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>', 'application/octet-stream', 'attachment'],
    ['d.js', 'alert(1)', 'application/octet-stream', 'attachment'],
    ['e', '<html>', 'application/octet-stream', 'attachment'],
    ['f.png', 'png', 'image/png', null],
    ['g.JPG', 'jpg', 'image/jpeg', null],
    ['h.pdf', '%PDF', 'application/pdf', null],
    ['i.docx', 'PK', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', null],
    ['j.xlsx', 'PK', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', null],
  ];
  for (const [file, body, type, disposition] of cases) {
    const name = 'varnel/9/2026-03-03/' + file;
    assert.equal((await fetch(oss(name), { method: 'PUT', headers: { Authorization: writeAuth }, body })).status, 201, file);
    const r = await fetch(oss(name), { headers: { Origin: ORIGIN } });
    assert.equal(r.status, 200, file);
    assert.equal(r.headers.get('content-type').split(';')[0], type, file);
    assert.equal(r.headers.get('content-disposition'), disposition, file);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff', file);
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, file);
  }
  const manual = await fetch(oss('doc/' + encodeURIComponent('Quorvant用户使用手册') + '.pdf'));
  assert.equal(manual.headers.get('content-type'), 'application/pdf');
  assert.equal(manual.headers.get('content-disposition'), null, 'the manual opens in the viewer');
});
