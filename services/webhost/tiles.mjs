// Imagery tile service on loopback, behind the web host's nginx (which adds CORS).
//   <tiles.url>base/v1/{img|cia}/{z}/{x}/{y}?tmsIds=w&format=webp&token=TOKEN
// Tiles of the demo area come from the data folder; elsewhere a plain tile of the
// layer answers. A wrong or missing token is 403.
// Switches for testing the offline cache, read from <data>/webhost/tiles-control.json
// on every request: {"latencyMs": 0, "status": 0, "failFirst": 0, "layers": ["img","cia"]}
//   latencyMs  delay before every answer
//   status     answer this status (e.g. 404, 429, 500) instead of the tile
//   failFirst  with status: only the first N requests of each tile URL fail, later ones succeed
//   layers     which layers the status applies to (default both)
// Usage: node tiles.mjs SETTINGS
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import crypto from 'node:crypto';

function loadSettings(file) {
  const abs = path.resolve(file);
  const raw = JSON.parse(fs.readFileSync(abs, 'utf8'));
  return { raw, dataDir: path.resolve(path.dirname(abs), raw.dataDir || 'var') };
}

function sameToken(a, b) {
  const x = Buffer.from(String(a)), y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

export function createTileServer(settingsFile) {
  const { raw, dataDir } = loadSettings(settingsFile);
  const tiles = raw.tiles || {};
  if (!tiles.token) throw new Error('settings: tiles.token is missing');
  const prefix = new URL(tiles.url).pathname.replace(/\/*$/, '/');
  const folder = path.join(dataDir, 'webhost', 'tiles');
  const controlFile = path.join(dataDir, 'webhost', 'tiles-control.json');
  const failures = new Map();
  let control = {}, controlStamp = '';

  function readControl() {
    try {
      const st = fs.statSync(controlFile);
      const stamp = `${st.mtimeMs}:${st.size}`;
      if (stamp !== controlStamp) {
        control = JSON.parse(fs.readFileSync(controlFile, 'utf8')) || {};
        controlStamp = stamp;
        failures.clear();
      }
    } catch {
      if (controlStamp) failures.clear();
      control = {};
      controlStamp = '';
    }
    return control;
  }

  function send(res, status, body, type = 'text/plain; charset=utf-8', extra = {}) {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
    res.end(body);
  }

  const pattern = /^base\/v1\/(img|cia)\/(\d{1,2})\/(\d{1,7})\/(\d{1,7})$/;

  return http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://tiles');
    const p = url.pathname.replace(/\/{2,}/g, '/');
    if (p === prefix + '_up') return send(res, 200, 'ok ' + (process.env.SERVICE_INSTANCE || ''));
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, 'method not allowed', undefined, { Allow: 'GET, HEAD' });
    const m = p.startsWith(prefix) ? pattern.exec(p.slice(prefix.length)) : null;
    if (!m) return send(res, 404, 'no such tile');
    const token = url.searchParams.get('token') ?? url.searchParams.get('tk') ?? '';
    if (!sameToken(token, tiles.token)) return send(res, 403, 'invalid token');
    const [, layer, zs, xs, ys] = m;
    const z = Number(zs), x = Number(xs), y = Number(ys);
    if (z > 18 || x >= 2 ** z || y >= 2 ** z) return send(res, 404, 'no such tile');

    const c = readControl();
    if (c.latencyMs > 0) await new Promise((r) => setTimeout(r, Math.min(Number(c.latencyMs), 60000)));
    const layers = Array.isArray(c.layers) ? c.layers : ['img', 'cia'];
    if (c.status && layers.includes(layer)) {
      const key = `${layer}/${z}/${x}/${y}`;
      const n = (failures.get(key) || 0) + 1;
      failures.set(key, n);
      if (!(c.failFirst > 0) || n <= c.failFirst) {
        const extra = Number(c.status) === 429 ? { 'Retry-After': '1' } : {};
        return send(res, Number(c.status), http.STATUS_CODES[c.status] || 'error', undefined, extra);
      }
    }
    let file = path.join(folder, layer, String(z), String(x), `${y}.webp`);
    if (!fs.existsSync(file)) file = path.join(folder, `plain-${layer}.webp`);
    fs.readFile(file, (err, data) => {
      if (err) return send(res, 404, 'no such tile');
      send(res, 200, req.method === 'HEAD' ? undefined : data, 'image/webp', { 'Content-Length': data.length });
    });
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const settingsFile = process.argv[2];
  const { raw } = loadSettings(settingsFile);
  const port = Number(raw.tiles?.internalPort);
  if (!port) { console.error('settings: tiles.internalPort is missing'); process.exit(2); }
  const server = createTileServer(settingsFile);
  server.listen(port, '127.0.0.1', () => console.log(`tiles on 127.0.0.1:${port}`));
  // Nothing to flush: tiles are read-only here.
  const stop = () => { server.close(); server.closeAllConnections(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
