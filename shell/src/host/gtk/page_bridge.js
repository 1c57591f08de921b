// @ts-check
// The page's end of the page bridge: defines window.__quorvant on pages of the local
// origin only, before any page script runs. The shell calls this function with its
// values (page_bridge.cpp); `token` keeps frames that did not get this script (another
// origin's iframe) from calling.
/**
 * @typedef {{
 *   origin: string, handler: string, token: string,
 *   whole: number, part: number, texts: number, piece: number,
 *   nativeJson: number, nativePiece: number, nativeBytes: number,
 * }} ShellValues
 * @typedef {{
 *   open(token: string, answer: (id: number, text: string) => void): void,
 *   call(id: number, name: string, body: string | string[] | Uint8Array, keys: string[], members: string[][]): boolean,
 * }} PageChannel
 * @typedef {{ postMessage(message: object): Promise<string> }} ScriptChannel
 * @typedef {{ rest: Record<string, unknown>, keys: string[], whole: string[], values: string[][], count: number }} Split
 * @typedef {Window & {
 *   __quorvant?: unknown,
 *   __quorvantNative?: PageChannel,
 *   webkit?: { messageHandlers?: Record<string, ScriptChannel | undefined> },
 * }} ShellWindow
 */
(/** @param {ShellValues} shell */ (shell) => {
  const { origin, handler, token, whole, part, texts, piece, nativeJson, nativePiece, nativeBytes } = shell;
  if (location.origin !== origin) return;
  // The page channel's native object (see below), off the window before any page
  // script runs.
  const page = /** @type {ShellWindow} */ (window);
  const native = page.__quorvantNative;
  if (native) delete page.__quorvantNative;
  if (page.__quorvant) return;
  const channel = /** @type {ScriptChannel} */ (page.webkit && page.webkit.messageHandlers && page.webkit.messageHandlers[handler]);
  if (!channel) return;
  const listeners = new Map();
  /** @param {unknown} v */
  const asBytes = (v) => {
    if (v instanceof Uint8Array) return v;
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    return null;
  };
  // Small calls take the message channel; byte bodies and large arguments are
  // posted to the local origin, which carries them without re-encoding. A large
  // body goes in parts, one request after the other: the web view copies each
  // request's body on its main threads, and one of hundreds of megabytes would
  // hold the page and the window for seconds. The length (of a text: its UTF-16
  // length, a lower bound of its UTF-8 one) lets the shell take the body into one
  // buffer.
  // A plain object's long text members go beside its JSON as strings of their own:
  // the message channel carries a string for a fraction of what a posted body costs,
  // and the page spends no JSON.stringify on it. Up to `texts` UTF-16 units in all.
  // Each goes in pieces of at most `piece` units, cut between the halves of no
  // surrogate pair: the shell turns one piece into UTF-8 at a time and answers
  // other calls between them.
  const small = 65536;
  /** @param {string} v */
  const pieces = (v, size = piece) => {
    const out = [];
    for (let at = 0; at < v.length;) {
      let end = Math.min(at + size, v.length);
      const c = v.charCodeAt(end - 1);
      if (end < v.length && c >= 0xd800 && c < 0xdc00) end--;
      out.push(v.slice(at, end));
      at = end;
    }
    return out;
  };
  /** @param {unknown} args @returns {Split | null} */
  const splitTexts = (args) => {
    if (!args || typeof args !== 'object' || Object.getPrototypeOf(args) !== Object.prototype || 'toJSON' in args) return null;
    const keys = [], whole = [], rest = Object.create(null);  // an own '__proto__' stays a member
    let size = 0;
    for (const key of Object.keys(args)) {
      const v = /** @type {Record<string, unknown>} */ (args)[key];
      if (typeof v === 'string' && v.length > small) {
        keys.push(key);
        whole.push(v);
        size += v.length;
      } else {
        rest[key] = v;
      }
    }
    return keys.length && size <= texts ? { rest, keys, whole, values: [], count: 0 } : null;
  };
  // The page channel, when the web view loaded the shell's extension into this
  // process: a call and its texts go to the shell over a socket of their own, past
  // the web view's message serialisation and the window's main thread. Until it is
  // open, and for a call it does not take, the message channel serves.
  const answers = new Map();
  let nextCall = 1;
  if (native) {
    native.open(token, (id, text) => {
      const settle = answers.get(id);
      if (settle) { answers.delete(id); settle(text); }
    });
  }
  /**
   * @param {string} name
   * @param {string | Uint8Array} body the call's JSON text, or its byte body
   * @param {Split | null} split
   * @returns {Promise<string> | null}
   */
  const viaNative = (name, body, split) => {
    if (!native || (typeof body === 'string' ? body.length > nativeJson : body.byteLength > nativeBytes)) return null;
    const id = nextCall;
    nextCall = nextCall >= 0xffffffff ? 1 : nextCall + 1;
    /** @type {(text: string) => void} */
    let settle = () => {};
    const answer = new Promise((resolve) => (settle = resolve));
    answers.set(id, settle);
    // Pieces of a long text are turned into UTF-8 one after another, between the
    // page's own tasks.
    const members = split ? split.whole.map((v) => pieces(v, nativePiece)) : [];
    const sent = typeof body === 'string' && body.length > nativePiece ? pieces(body, nativePiece) : body;
    if (native.call(id, name, sent, split ? split.keys : [], members)) return answer;
    answers.delete(id);
    return null;
  };
  // Texts of more than one piece: each piece goes ahead of the call as a message of
  // its own, so the shell turns one into UTF-8 while the next ones are still on
  // their way; at most `unansweredAtMost` go unanswered, so that other calls never queue
  // behind many. The call then names them by its id, with their count per key.
  const unansweredAtMost = 4;
  /** @param {string} name @param {string} json @param {Split} split */
  const ahead = async (name, json, split) => {
    const id = Array.from(crypto.getRandomValues(new Uint32Array(2)), (v) => v.toString(16)).join('');
    const unanswered = [];
    for (const list of split.values) {
      for (const text of list) {
        if (unanswered.length >= unansweredAtMost) await unanswered.shift();
        unanswered.push(channel.postMessage({ t: token, name, ahead: id, text }).catch(() => null));
      }
    }
    return channel.postMessage({ t: token, name, json, keys: split.keys, ahead: id, counts: split.values.map((list) => list.length) });
  };
  /** @param {string} url @param {string | Uint8Array} body @param {string} type @param {Record<string, string>} headers */
  const send = async (url, body, type, headers) => {
    const r = await fetch(url, {
      method: 'POST', body: /** @type {BodyInit} */ (body), cache: 'no-store', headers: { 'Content-Type': type, 'X-Quorvant-Token': token, ...headers },
    });
    return r.json();
  };
  /** @param {string} name @param {string | Uint8Array} body @param {string} type */
  const post = async (name, body, type) => {
    const url = origin + '/__ipc/' + encodeURIComponent(name);
    if (typeof body === 'string' && body.length > whole) body = new TextEncoder().encode(body);
    const length = typeof body === 'string' ? body.length : body.byteLength;
    if (typeof body === 'string' || length <= whole) return send(url, body, type, { 'X-Quorvant-Length': String(length) });
    const id = Array.from(crypto.getRandomValues(new Uint32Array(2)), (v) => v.toString(16)).join('');
    for (let at = 0; ; at += part) {
      // A buffer the page gave away midway (transferred) would end the upload short.
      if (body.byteLength < length) return { ok: false, value: 'Command ' + name + ' failed: its body was given away while it was sent' };
      const reply = await send(url, body.subarray(at, at + part), type, {
        'X-Quorvant-Length': String(length), 'X-Quorvant-Upload': id, 'X-Quorvant-Offset': String(at),
      });
      if (!reply.ok || at + part >= length) return reply;
    }
  };
  /** @param {string} name @param {unknown} args */
  async function invoke(name, args) {
    name = String(name);
    const bytes = args == null ? null : asBytes(args);
    let reply;
    if (bytes) {
      const sent = viaNative(name, bytes, null);
      reply = sent ? JSON.parse(await sent) : await post(name, bytes, 'application/octet-stream');
    } else {
      const split = splitTexts(args);
      const text = JSON.stringify(split ? split.rest : args === undefined ? {} : args);
      const sent = viaNative(name, text, split);
      if (split && !sent) {
        split.values = split.whole.map((v) => pieces(v));
        split.count = split.values.reduce((n, list) => n + list.length, 0);
      }
      if (sent) reply = JSON.parse(await sent);
      else if (text.length > small) reply = await post(name, split ? JSON.stringify(args) : text, 'application/json');
      else if (split && split.count > 1) reply = JSON.parse(await ahead(name, text, split));
      else if (split) reply = JSON.parse(await channel.postMessage({ t: token, name, json: text, keys: split.keys, texts: split.values }));
      else reply = JSON.parse(await channel.postMessage({ t: token, name, json: text }));
    }
    if (reply.ok) return reply.value;
    throw reply.value;
  }
  /** @param {string} event @param {(e: { event: string, payload: unknown }) => void} callback */
  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    /** @param {{ event: string, payload: unknown }} e */
    const entry = (e) => callback(e);
    listeners.get(event).add(entry);
    return () => { const set = listeners.get(event); if (set) set.delete(entry); };
  }
  /** @param {string} event @param {unknown} payload */
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__quorvant', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})
