// Starts the real back end on a free loopback port with its own settings and data folder,
// and speaks to it the way the page does.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from '../../../tests/lib/ports.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../../..');
export const binary = path.join(top, 'out/bin/quorvant-backend');
export const fixtures = path.join(here, '../fixtures');
export const ORIGIN = 'quorvant://localhost';

export const PHONES = {
  admin: '13800000001', chief: '13800000002', leader: '13800000003', surveyor: '13800000004',
  drafter: '13800000005', reviewer: '13800000006', clerk: '13800000007', disabled: '13800000008',
  otherAdmin: '13900000001', otherClerk: '13900000002',
};

export async function startBackend(backendSettings = {}, { dir } = {}) {
  dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'qv-backend-'));
  const port = await freePort();
  const settings = {
    dataDir: 'var',
    cors: { allowedOrigins: [ORIGIN] },
    backend: {
      host: '127.0.0.1', port, testMode: true, publicKeyFile: 'native/public.pem',
      smsMinIntervalSeconds: 0, smsMaxPerHour: 1000, smsMaxPerClientPerHour: 100000,
      qrMaxPerClientPerMinute: 100000, ...backendSettings,
    },
  };
  const settingsFile = path.join(dir, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
  const b = {
    dir, port, url: `http://127.0.0.1:${port}`, settingsFile, output: '', proc: null,
    publicKey: () => fs.readFileSync(path.join(dir, 'native/public.pem'), 'utf8'),
    async start() {
      this.proc = spawn(binary, ['--settings', settingsFile], { stdio: ['ignore', 'pipe', 'pipe'] });
      this.proc.stdout.on('data', (d) => { this.output += d; });
      this.proc.stderr.on('data', (d) => { this.output += d; });
      const deadline = Date.now() + 15000;
      while (Date.now() < deadline) {
        if (this.proc.exitCode !== null) throw new Error(`backend exited: ${this.output}`);
        try {
          const r = await fetch(`${this.url}/healthz`);
          if (r.status === 200) return this;
        } catch { /* not up yet */ }
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`backend did not answer: ${this.output}`);
    },
    async stop() {
      if (!this.proc || this.proc.exitCode !== null) return;
      const exited = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      await exited;
    },
    async restart() { await this.stop(); await this.start(); },
    async cleanup() { await this.stop(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
  return b.start();
}

export async function api(b, method, p, { token, body, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = token;
  let payload;
  if (body !== undefined) {
    h['Content-Type'] = 'application/json';
    payload = JSON.stringify(method === 'POST' ? { ...body, app: 'varnel' } : body);
  }
  const r = await fetch(b.url + p, { method, headers: h, body: payload });
  // The page answers 400 by refreshing the token and signing out: never a valid answer here.
  if (r.status === 400) throw new Error(`${method} ${p} answered 400`);
  const buf = Buffer.from(await r.arrayBuffer());
  let json;
  try { json = JSON.parse(buf.toString('utf8')); } catch { /* not JSON */ }
  return { status: r.status, body: json, text: buf.toString('utf8'), bytes: buf, headers: r.headers };
}

// A request sent exactly as written (fetch would resolve dot segments in the path).
export function raw(url, { method = 'GET', headers = {}, body } = {}) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, method, path: url.slice(u.origin.length), headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => { resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }); req.destroy(); });
    });
    req.on('error', reject);
    // A body shorter than its declared length is left open: the answer comes first.
    if (body !== undefined && headers['Content-Length'] && Number(headers['Content-Length']) > Buffer.byteLength(body)) req.write(body);
    else req.end(body);
  });
}

// What the native library does: RSA-OAEP SHA-256 over chunks of at most (key size - 66) bytes,
// ciphertext blocks concatenated, standard base64.
export function encrypt(b, text) {
  const key = b.publicKey();
  const size = crypto.createPublicKey(key).asymmetricKeyDetails.modulusLength / 8;
  const data = Buffer.from(text, 'utf8');
  const blocks = [];
  for (let off = 0; off < data.length; off += size - 66) {
    blocks.push(crypto.publicEncrypt(
      { key, oaepHash: 'sha256', padding: crypto.constants.RSA_PKCS1_OAEP_PADDING },
      data.subarray(off, off + size - 66)));
  }
  return Buffer.concat(blocks).toString('base64');
}

export async function requestCode(b, phone, scene = 'login', extra = {}) {
  const sent = await api(b, 'POST', '/sms', {
    body: { data: encrypt(b, JSON.stringify({ phone, app: 'varnel', scene, ...extra })) },
  });
  const last = await api(b, 'GET', `/test/sms/last?phone=${phone}`);
  return { sent, code: last.body?.smsCode, no: sent.body?.no };
}

export async function signIn(b, phone) {
  const { code, no } = await requestCode(b, phone);
  const r = await api(b, 'POST', '/login', { body: { phone, code, no, uuid: 'test-device' } });
  if (!r.body?.token) throw new Error(`sign-in of ${phone} failed: ${r.text}`);
  return r.body;
}

export function dataUrl(file) {
  const type = file.endsWith('.jpg') ? 'image/jpeg' : 'image/png';
  return `data:${type};base64,${fs.readFileSync(path.join(fixtures, file)).toString('base64')}`;
}
