// Remote document database on loopback: a CouchDB-protocol server (express-pouchdb
// over LevelDB) mounted in-process behind this gateway, so it is never reachable
// without the gateway's checks. The gateway
//   - answers CORS (with preflight) for the allowed origins,
//   - checks the raw token in Authorization with the back end (GET /users/profile),
//   - maps the plain database names the client replicates (varnel_project, ...) to
//     one database per company, so no company ever sees another's documents,
//   - lets through only what live replication and plain document access need,
//   - holds the 项目 rights of the user's group for project documents (the page hiding a
//     button is not a guard), and lets a project's members write its form records,
//   - counts body bytes as they arrive and stops at the limit, whatever the request shape.
// Usage: node gateway.mjs SETTINGS
import { isUtf8 } from 'node:buffer';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import path from 'node:path';
import { createRequire } from 'node:module';
import { loadSettings, allowedOrigins } from './settings.mjs';
import { ensureCertificate } from './certificate.mjs';

const require = createRequire(import.meta.url);
const express = require('express');
const expressPouchDB = require('express-pouchdb');
const PouchDBNode = require('pouchdb-node');
// The server keeps one open handle per database; the gateway must use the same one
// (LevelDB handles are shared, closing a second one would close the server's).
const { getOrCreateDB } = require('express-pouchdb/lib/create-or-delete-dbs');

// The ten databases the client replicates (the shapefile database stays local).
export const REPLICATED = ['project', 'obligee', 'projectgeojson', 'layer', 'projectinfo',
  'obligor', 'registration', 'forest', 'grass', 'audit'].map((n) => 'varnel_' + n);

const DB_OPS = new Set(['_all_docs', '_bulk_docs', '_bulk_get', '_changes', '_revs_diff',
  '_ensure_full_commit', '_local']);
const CHANGES_FILTERS = new Set(['_doc_ids', '_selector']);
const METHOD_OVERRIDE = 'x-http-method-override';
const REPEATABLE_POST = /^\/[^/]+\/(_revs_diff|_bulk_get|_bulk_docs|_all_docs)$/;

const ALLOW_HEADERS = 'Authorization, Content-Type, Accept, Origin, Referer, X-Requested-With, Cache-Control, If-Match, If-None-Match, Destination, X-HTTP-Method-Override';
const EXPOSE_HEADERS = 'Content-Type, Cache-Control, ETag, Location, Server, X-Couch-Request-ID, X-CouchDB-Body-Time';

function sendJSON(res, status, body) {
  res.statusCode = status;
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify(body));
}

// Company ids become part of a database name: keep numbers as they are, hex-encode anything else.
export function companyKey(companyId) {
  const s = String(companyId);
  if (/^[0-9]{1,32}$/.test(s)) return s;
  return 'x' + Buffer.from(s, 'utf8').toString('hex').slice(0, 120);
}

export function internalName(companyId, name) {
  return `c${companyKey(companyId)}__${name}`;
}

// Who a token belongs to, asked of the back end and remembered briefly.
// A good answer is kept only a few seconds: a revoked token or a disabled account is
// refused here soon after the back end refuses it.
export function makeTokenChecker({ backendUrl, okTtlMs = 3000, badTtlMs = 2000, fetchImpl = fetch }) {
  const cache = new Map(); // token -> {until, promise}; a lookup in flight is shared
  const base = backendUrl.replace(/\/+$/, '');
  async function ask(token) {
    try {
      const r = await fetchImpl(base + '/users/profile', {
        headers: { Authorization: token, Accept: 'application/json' },
        signal: AbortSignal.timeout(10000),
      });
      if (r.status === 401 || r.status === 400) return { status: 401, ttl: badTtlMs };
      if (r.status !== 200) return { status: 503, reason: 'account service answered ' + r.status, ttl: 0 };
      const body = await r.json().catch(() => null);
      const user = body && typeof body.data === 'object' && body.data !== null ? body.data : body;
      const companyId = user?.companyId;
      if (companyId === undefined || companyId === null || companyId === '' || companyId === 0) {
        return { status: 403, reason: 'user belongs to no company', ttl: badTtlMs };
      }
      const power = user.access && typeof user.access.power === 'object' && user.access.power !== null ? user.access.power : {};
      return { status: 200, companyId, uid: user.uid, power, ttl: okTtlMs };
    } catch {
      return { status: 503, reason: 'account service unreachable', ttl: 0 };
    }
  }
  return function check(token) {
    const now = Date.now();
    const hit = cache.get(token);
    if (hit && hit.until > now) return hit.promise;
    if (cache.size > 10000) cache.clear();
    const entry = { until: Infinity, promise: null };
    entry.promise = ask(token).then((result) => {
      if (result.ttl > 0) entry.until = Date.now() + result.ttl;
      else cache.delete(token);
      return result;
    });
    cache.set(token, entry);
    return entry.promise;
  };
}

// Stops a request body at `max` bytes as it streams in (chunked or not): the bytes are
// counted where the HTTP parser hands them to the request, before any reader sees them.
const LINGER_MS = 10000;
export function limitBody(req, res, max) {
  let seen = 0;
  let over = false;
  let answered = false;
  let bodyDone = false;
  const push = req.push;
  // Past the limit the rest is read and dropped until the client has sent it all (or for
  // LINGER_MS at most), and only then is the socket closed: one closed with unread bytes
  // is reset, and a reset can take the answer from a client that had not read it yet (a
  // loaded machine). The server would close it as soon as the answer is out; it only
  // half-closes it here. (An HTTP/2 stream's socket is its whole session's: left as it was.)
  const closeWhenDone = () => answered && bodyDone && req.socket?.destroy();
  req.push = function limitedPush(chunk, encoding) {
    if (over) {
      if (chunk === null) (bodyDone = true), closeWhenDone();
      return true;
    }
    if (chunk !== null && chunk !== undefined) {
      seen += chunk.length;
      if (seen > max) {
        over = true;
        const close = () => req.socket?.destroy();
        if (res.headersSent) return close(), true;
        res.setHeader('Connection', 'close');
        if (req.httpVersionMajor === 1 && req.socket) {
          req.socket.destroySoon = function halfClose() { this.end(); };
          res.once('finish', () => {
            answered = true;
            closeWhenDone();
            setTimeout(close, LINGER_MS).unref();
          });
        } else res.once('finish', () => setTimeout(close, 1000).unref());
        sendJSON(res, 413, { error: 'too_large', reason: 'the request entity is too large' });
        return true;
      }
    }
    return push.call(this, chunk, encoding);
  };
}

// No document of this system is nested more than a few levels; a deeper body would only
// exhaust the stack of whoever walks it.
const MAX_NESTING = 64;
export function nestingOver(buf, max) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < buf.length; i++) {
    const c = buf[i];
    if (inString) {
      if (c === 0x5c) i++; // backslash: skip the escaped byte
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) { if (++depth > max) return true; }
    else if (c === 0x5d || c === 0x7d) depth--;
  }
  return false;
}

const PROJECT_DB = 'varnel_project';
const PROJECT_ID = /project_\d+_[0-9a-z]+/;

// The members of a stored project, as numbers.
function projectMembers(p) {
  const list = [p.uid, p.zUid, p.gUid, ...[p.uids, p.tUid, p.dUid, p.sUid].flatMap((l) => (Array.isArray(l) ? l : []))];
  return new Set(list.map(Number).filter((n) => Number.isFinite(n) && n !== 0));
}

// Why `who` may not write `doc` (a document, or a deletion {_id, _deleted: true}) into
// the database `name`, or '' when it may. `stored` is the current document, if any.
export async function writeRefusal({ name, doc, stored, who, readProject }) {
  const id = typeof doc._id === 'string' ? doc._id : '';
  if (id.startsWith('_design/')) return 'design documents are not accepted';
  if (id.startsWith('_')) return 'documents with reserved ids are not accepted';
  const power = who.power?.['项目'] || {};
  const deleting = doc._deleted === true;
  if (name === PROJECT_DB) {
    const right = deleting ? 'del' : stored ? 'modify' : 'add';
    return power[right] === true ? '' : `the 项目 right "${right}" is missing`;
  }
  // A form record: the members of its project, or whoever may change or delete projects.
  if (power.modify === true || (deleting && power.del === true)) return '';
  const projectId = typeof doc.projectId === 'string' ? doc.projectId
    : typeof stored?.projectId === 'string' ? stored.projectId : (id.match(PROJECT_ID) || [])[0];
  if (!projectId) return '';
  const project = await readProject(projectId);
  // A project that has not arrived yet cannot be judged; its records are not lost for that.
  if (!project) return '';
  return projectMembers(project).has(Number(who.uid)) ? '' : 'only members of the project may write its records';
}

export async function createGateway(settingsFile) {
  const s = loadSettings(settingsFile);
  const dd = s.raw.documentDatabase || {};
  const dbDir = path.join(s.dataDir, 'docdb', 'db');
  fs.mkdirSync(dbDir, { recursive: true });
  const PouchDB = PouchDBNode.defaults({ prefix: dbDir + path.sep });
  const origins = allowedOrigins(s.raw);
  const anyOrigin = origins.includes('*');
  const maxBody = (Number(dd.maxBodyMB) || 64) * 1024 * 1024;
  const backendUrl = s.raw.backend?.url;
  if (!backendUrl) throw new Error('settings: backend.url is missing');
  const checkToken = makeTokenChecker({ backendUrl });

  const pouchApp = expressPouchDB(PouchDB, { mode: 'minimumForPouchDB', logPath: path.join(s.dataDir, 'docdb', 'pouch.log') });

  // Databases are created on first use; one creation at a time per name.
  const ready = new Map();
  function ensureDb(full) {
    let p = ready.get(full);
    if (!p) {
      p = (async () => {
        const dbs = await PouchDB.allDbs();
        if (!dbs.includes(full)) {
          const db = await getOrCreateDB(PouchDB, full);
          await db.info();
          const after = await PouchDB.allDbs();
          if (!after.includes(full)) throw new Error('database was not registered: ' + full);
        }
      })();
      p.catch(() => ready.delete(full));
      ready.set(full, p);
    }
    return p;
  }

  const app = express();
  app.disable('x-powered-by');

  app.use((req, res, next) => {
    const origin = req.headers.origin;
    if (origin && (anyOrigin || origins.includes(origin))) {
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Access-Control-Allow-Credentials', 'true');
      res.setHeader('Access-Control-Expose-Headers', EXPOSE_HEADERS);
      res.setHeader('Vary', 'Origin');
    }
    if (req.method === 'OPTIONS') {
      if (origin && (anyOrigin || origins.includes(origin))) {
        res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, PUT, DELETE, OPTIONS');
        // The origin is trusted; whatever headers its client sends are fine (the token check is what guards).
        const asked = String(req.headers['access-control-request-headers'] || '').split(',').map((h) => h.trim()).filter((h) => /^[A-Za-z0-9-]+$/.test(h));
        const known = new Set(ALLOW_HEADERS.toLowerCase().split(', '));
        res.setHeader('Access-Control-Allow-Headers', [ALLOW_HEADERS, ...asked.filter((h) => !known.has(h.toLowerCase()))].join(', '));
        res.setHeader('Access-Control-Max-Age', '600');
        res.statusCode = 204;
        return res.end();
      }
      return sendJSON(res, 403, { error: 'forbidden', reason: 'origin not allowed' });
    }
    next();
  });

  // The client's bulk replication requests may come as PUT with the method they stand
  // for in METHOD_OVERRIDE (see the replication runner): they are those POSTs, and
  // every check below sees them as such. Nothing else is translated.
  app.use((req, res, next) => {
    if (req.method === 'PUT' && req.headers[METHOD_OVERRIDE] === 'POST' && REPEATABLE_POST.test(req.url.split('?')[0])) req.method = 'POST';
    next();
  });

  app.get('/_up', (req, res) => sendJSON(res, 200, { status: 'ok', instance: process.env.SERVICE_INSTANCE || '' }));

  app.use(async (req, res, next) => {
    const len = Number(req.headers['content-length'] || 0);
    if (len > maxBody) {
      res.setHeader('Connection', 'close');
      return sendJSON(res, 413, { error: 'too_large', reason: 'the request entity is too large' });
    }
    limitBody(req, res, maxBody);
    const token = req.headers.authorization;
    if (!token) {
      return sendJSON(res, 401, { error: 'unauthorized', reason: 'missing token' });
    }
    const who = await checkToken(token);
    if (who.status !== 200) {
      const error = who.status === 401 ? 'unauthorized' : who.status === 403 ? 'forbidden' : 'unavailable';
      return sendJSON(res, who.status, { error, reason: who.reason || 'invalid token' });
    }
    req.companyId = who.companyId;
    req.who = who;
    next();
  });

  app.use(async (req, res, next) => {
    const q = req.url.indexOf('?');
    const rawPath = q < 0 ? req.url : req.url.slice(0, q);
    const query = q < 0 ? '' : req.url.slice(q);
    if (rawPath === '/' || rawPath === '') {
      if (req.method === 'GET' || req.method === 'HEAD') return sendJSON(res, 200, { couchdb: 'Welcome', version: '3.3.3', vendor: { name: 'Quorvant' } });
      return sendJSON(res, 405, { error: 'method_not_allowed', reason: 'Only GET, HEAD allowed' });
    }
    const parts = rawPath.split('/'); // ['', db, op, ...]
    let name;
    try { name = decodeURIComponent(parts[1]); } catch { name = ''; }
    if (!REPLICATED.includes(name)) return sendJSON(res, 404, { error: 'not_found', reason: 'Database does not exist.' });
    const rest = parts.slice(2);
    let first = '';
    try { first = decodeURIComponent(rest[0] || ''); } catch { return sendJSON(res, 400, { error: 'bad_request', reason: 'invalid path' }); }
    if (first.startsWith('_')) {
      const op = first.split('/')[0];
      if (!DB_OPS.has(op)) return sendJSON(res, 403, { error: 'forbidden', reason: 'operation not available' });
      if (op === '_local' && !(rest.length >= 2 && rest[1]) && !first.includes('/')) return sendJSON(res, 403, { error: 'forbidden', reason: 'operation not available' });
      if (op === '_changes') {
        const filter = new URLSearchParams(query.slice(1)).get('filter');
        if (filter !== null && !CHANGES_FILTERS.has(filter)) return sendJSON(res, 403, { error: 'forbidden', reason: 'filter not available' });
      }
    }
    if (rest.length === 0 || (rest.length === 1 && rest[0] === '')) {
      if (req.method === 'DELETE') return sendJSON(res, 403, { error: 'forbidden', reason: 'databases cannot be deleted' });
    }
    const full = internalName(req.companyId, name);
    try {
      await ensureDb(full);
    } catch (e) {
      return sendJSON(res, 500, { error: 'internal_error', reason: 'database could not be opened' });
    }
    if (rest.length === 0 || (rest.length === 1 && rest[0] === '')) {
      if (req.method === 'PUT') return sendJSON(res, 412, { error: 'file_exists', reason: 'The database could not be created, the file already exists.' });
      if (req.method === 'GET' || req.method === 'HEAD') {
        try {
          const db = await getOrCreateDB(PouchDB, full);
          const info = await db.info();
          return sendJSON(res, 200, { ...info, db_name: name, instance_start_time: '0' });
        } catch (e) {
          return sendJSON(res, 500, { error: 'internal_error', reason: 'database info failed' });
        }
      }
    }
    req.url = '/' + encodeURIComponent(full) + (rest.length ? '/' + rest.join('/') : '') + query;
    req.documentDatabase = name;
    next();
  });

  // Every write is judged here before it reaches the store: design documents (which run
  // stored code on the server) and reserved ids are refused on every path, and the rights
  // above are held per document.
  const jsonBody = express.json({
    limit: maxBody,
    type: () => true,
    verify: (req, res, buf) => {
      if (!isUtf8(buf)) throw Object.assign(new Error('the body is not UTF-8'), { status: 400, expose: true });
      if (nestingOver(buf, MAX_NESTING)) throw Object.assign(new Error('the body is nested too deeply'), { status: 400, expose: true });
    },
  });
  const dbOf = (req) => getOrCreateDB(PouchDB, internalName(req.companyId, req.documentDatabase));
  const judge = async (req, db, docs) => {
    const ids = docs.map((d) => (typeof d?._id === 'string' ? d._id : '')).filter((id) => id && !id.startsWith('_'));
    const stored = new Map();
    if (ids.length) {
      const { rows } = await db.allDocs({ keys: [...new Set(ids)], include_docs: true });
      for (const r of rows) if (r.doc) stored.set(r.id, r.doc);
    }
    let projects = null;
    const readProject = async (id) => {
      projects ??= await getOrCreateDB(PouchDB, internalName(req.companyId, PROJECT_DB));
      return projects.get(id).catch(() => null);
    };
    return Promise.all(docs.map((doc) => (doc && typeof doc === 'object' && !Array.isArray(doc)
      ? writeRefusal({ name: req.documentDatabase, doc, stored: stored.get(doc._id), who: req.who, readProject })
      : 'a document must be a JSON object')));
  };
  const refused = (res, reason) => sendJSON(res, 403, { error: 'forbidden', reason });
  const failed = (res, e) => sendJSON(res, e?.status || 500, { error: e?.name || 'internal_error', reason: e?.message || 'write failed' });

  app.post('/:db/_bulk_docs', jsonBody, async (req, res) => {
    const docs = req.body?.docs;
    if (!Array.isArray(docs)) return sendJSON(res, 400, { error: 'bad_request', reason: "Missing JSON list of 'docs'" });
    // Nothing of this system writes a design or a local document through replication: the
    // whole request is refused, as a store refuses it, and that database's replication stops.
    if (docs.some((d) => typeof d?._id === 'string' && d._id.startsWith('_'))) {
      return refused(res, 'design and local documents are not accepted');
    }
    try {
      const db = await dbOf(req);
      const reasons = await judge(req, db, docs);
      const allowed = docs.filter((_, i) => !reasons[i]);
      const written = allowed.length ? await db.bulkDocs(allowed, { new_edits: req.body.new_edits !== false }) : [];
      // One answer per document in the order given; a document refused for the user's
      // rights is answered the way a store's validation refuses it, so replication counts
      // it as denied and goes on with the others.
      let k = 0;
      const results = docs.map((d, i) => (reasons[i] ? { id: d?._id, error: 'forbidden', reason: reasons[i] } : written[k++])).filter(Boolean);
      sendJSON(res, 201, results);
    } catch (e) { failed(res, e); }
  });

  // Single documents: POST /db, PUT and DELETE /db/id, attachments /db/id/name.
  app.use(async (req, res, next) => {
    const [path0] = req.url.split('?');
    const parts = path0.split('/').slice(2).map((p) => { try { return decodeURIComponent(p); } catch { return null; } });
    const write = !['GET', 'HEAD'].includes(req.method) && !(req.method === 'POST' && parts[0]?.startsWith('_'));
    if (!write) return next();
    if (!['POST', 'PUT', 'DELETE'].includes(req.method)) return refused(res, 'method not available');
    if (parts.includes(null)) return sendJSON(res, 400, { error: 'bad_request', reason: 'invalid path' });
    // Replication checkpoints: PUT and DELETE of /db/_local/id, nothing below it.
    if (parts[0] === '_local') return parts.length === 2 && req.method !== 'POST' ? next() : refused(res, 'operation not available');
    try {
      const db = await dbOf(req);
      let doc;
      if (req.method === 'POST' && parts.length === 0) {
        await new Promise((resolve, reject) => jsonBody(req, res, (e) => (e ? reject(e) : resolve())));
        doc = req.body;
      } else if (parts.length === 1 && req.method === 'PUT') {
        if (!/json/i.test(req.headers['content-type'] || 'application/json')) return sendJSON(res, 415, { error: 'bad_content_type', reason: 'documents are written as JSON' });
        await new Promise((resolve, reject) => jsonBody(req, res, (e) => (e ? reject(e) : resolve())));
        if (!req.body || typeof req.body !== 'object' || Array.isArray(req.body)) return sendJSON(res, 400, { error: 'bad_request', reason: 'Document must be a JSON object' });
        doc = { ...req.body, _id: parts[0] };
      } else if (parts.length === 1 && req.method === 'DELETE') {
        doc = { _id: parts[0], _deleted: true };
      } else if (parts.length >= 2 && parts[0]) {
        // An attachment changes its document.
        const stored = await db.get(parts[0]).catch(() => null);
        doc = { ...(stored || {}), _id: parts[0] };
      } else return refused(res, 'operation not available');
      const [reason] = await judge(req, db, [doc]);
      if (reason) return refused(res, reason);
      next();
    } catch (e) { failed(res, e); }
  });

  app.use(pouchApp);
  // Bodies refused by the parser above answer in the store's own shape, not as an HTML page.
  // eslint-disable-next-line no-unused-vars
  app.use((err, req, res, next) => {
    const status = err.status >= 400 && err.status < 500 ? err.status : 500;
    if (res.headersSent) return res.destroy();
    sendJSON(res, status, { error: status === 413 ? 'too_large' : status < 500 ? 'bad_request' : 'internal_error', reason: status < 500 ? err.message : 'request failed' });
  });
  app.pouchDB = PouchDB;
  return { app, settings: s };
}

// Hop-by-hop headers have no place in an HTTP/2 reply (and are refused there).
const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade', 'te', 'trailer']);

// The TLS front: HTTP/2 (HTTP/1.1 too) on its own port, each request passed on to the
// plain listener. A web view opens at most six HTTP/1.1 connections to one host, and
// ten live replications each hold one for their long poll, so over HTTP/1.1 nothing
// else would ever reach the remote; HTTP/2 carries them all on one connection.
export function createSecureFront({ certificateFile, keyFile, target }) {
  const agent = new http.Agent({ keepAlive: true });
  const server = http2.createSecureServer({ cert: fs.readFileSync(certificateFile), key: fs.readFileSync(keyFile), allowHTTP1: true },
    (req, res) => {
      const headers = {};
      for (const [k, v] of Object.entries(req.headers)) {
        if (!k.startsWith(':') && !HOP_BY_HOP.has(k)) headers[k] = v;
      }
      headers.host = req.headers[':authority'] || req.headers.host || target.host;
      const upstream = http.request({ host: target.host, port: target.port, method: req.method, path: req.url, headers, agent }, (reply) => {
        const out = {};
        for (const [k, v] of Object.entries(reply.headers)) if (!HOP_BY_HOP.has(k)) out[k] = v;
        res.writeHead(reply.statusCode, out);
        reply.pipe(res);
      });
      upstream.on('error', () => {
        if (!res.headersSent) sendJSON(res, 502, { error: 'unavailable', reason: 'document database unreachable' });
        else res.destroy();
      });
      // A cancelled long poll must not keep its upstream request open.
      res.on('close', () => upstream.destroy());
      req.pipe(upstream);
    });
  server.setTimeout(0);
  return server;
}

async function main() {
  const settingsFile = process.argv[2];
  if (!settingsFile) {
    console.error('usage: node gateway.mjs SETTINGS');
    process.exit(2);
  }
  const { app, settings } = await createGateway(settingsFile);
  const dd = settings.raw.documentDatabase || {};
  const host = dd.host || '127.0.0.1';
  const port = Number(dd.port);
  const server = app.listen(port, host, () => console.log(`document database on http://${host}:${port}/`));
  server.requestTimeout = 0;
  server.headersTimeout = 60000;
  server.keepAliveTimeout = 65000;
  let front = null;
  const tlsPort = Number(dd.tlsPort);
  if (tlsPort) {
    if (!dd.certificateFile || !dd.keyFile) throw new Error('settings: documentDatabase.certificateFile and keyFile are needed with tlsPort');
    const certificateFile = path.resolve(settings.dir, dd.certificateFile);
    const keyFile = path.resolve(settings.dir, dd.keyFile);
    ensureCertificate(certificateFile, keyFile, host);
    front = createSecureFront({ certificateFile, keyFile, target: { host, port } });
    front.on('error', (e) => { console.error('TLS front:', e.message); process.exit(1); });
    front.listen(tlsPort, host, () => console.log(`document database on https://${host}:${tlsPort}/ (HTTP/2)`));
  }
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    console.log('stopping');
    server.close();
    server.closeAllConnections();
    front?.close();
    setTimeout(() => process.exit(0), 3000).unref();
    const handles = app.pouchDB.__dbCacheMap ? [...app.pouchDB.__dbCacheMap.values()] : [];
    await Promise.allSettled(handles.map((db) => db.close()));
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((e) => { console.error(e); process.exit(1); });
}
