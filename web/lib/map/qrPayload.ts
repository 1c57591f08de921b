// The payload of a tile-layer QR code: "…?hn=…&na=…&ul=…&pt=…" with base64 values.
export interface ScannedLayer {
  url: string;
  name: string;
}

const BASE64_CHARS = /^[A-Za-z0-9+/_-]+={0,2}$/;

function base64Bytes(value: string): Uint8Array | null {
  if (!BASE64_CHARS.test(value)) return null;
  let b64 = value.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  try {
    return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** Base64 (also URL-safe, unpadded) read as UTF-8 with undecodable bytes dropped; else the value unchanged. */
export function base64Text(value: string): string {
  const bytes = base64Bytes(value);
  if (!bytes) return value;
  return new TextDecoder('utf-8').decode(bytes).replace(/\uFFFD/g, '');
}

// Base64 that decodes to clean UTF-8 text; a plain name like "layer_a" does not.
function strictBase64Text(value: string): string | null {
  const bytes = base64Bytes(value);
  if (!bytes || bytes.length === 0) return null;
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return /[\u0000-\u001f\u007f]/.test(text) ? null : text;
  } catch {
    return null;
  }
}

// "_" numbered 1, 2, 3 … by position among the underscores.
const numberUnderscores = (text: string) => {
  let n = 0;
  return text.replace(/_/g, () => String(++n));
};

/**
 * The layer name: base64url is decoded first (its "_" is a digit of the code, not a
 * place for a number); only a value that is not base64 gets its "_" numbered.
 */
export function decodeLayerName(raw: string): string {
  return strictBase64Text(raw) ?? numberUnderscores(raw);
}

/** The query part: after the first "?", up to a second "?"; "0" when there is none. */
function queryOf(text: string): string {
  const first = text.indexOf('?');
  if (first < 0) return '0';
  const rest = text.slice(first + 1);
  const second = rest.indexOf('?');
  return second < 0 ? rest : rest.slice(0, second);
}

export class QrPayloadError extends Error {}

/** A tile template may only be stored when it is http(s) and has all three placeholders. */
export function checkTileTemplate(url: string): void {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new QrPayloadError('二维码中的图层地址无效');
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') throw new QrPayloadError('二维码中的图层地址无效');
  if (!['{z}', '{x}', '{y}'].every((p) => url.includes(p))) throw new QrPayloadError('二维码中的图层地址无效');
}

// Like URLSearchParams, but "+" stays "+": it is a base64 digit here.
function readQuery(query: string): Map<string, string> {
  const params = new Map<string, string>();
  for (const pair of query.split('&')) {
    if (pair === '') continue;
    const eq = pair.indexOf('=');
    const key = eq < 0 ? pair : pair.slice(0, eq);
    const raw = eq < 0 ? '' : pair.slice(eq + 1);
    let value = raw;
    try {
      value = decodeURIComponent(raw);
    } catch {
      value = raw;
    }
    if (!params.has(key)) params.set(key, value);
  }
  return params;
}

/** {url, name} of the payload, or null without `hn`. */
export function parseQrPayload(text: string): ScannedLayer | null {
  const params = readQuery(queryOf(text));
  const rawHost = params.get('hn');
  if (!rawHost) return null;
  const host = base64Text(rawHost).replace('{$serverpart}', params.get('hs') ?? '0');
  const rawPath = params.get('ul');
  const path = rawPath
    ? base64Text(rawPath)
        .replace(/\{\$x\}/g, '{x}')
        .replace(/\{\$y\}/g, '{y}')
        .replace(/\{\$z\}/g, '{z}')
        .replace(/>/g, '?')
    : '';
  const scheme = params.get('pt') === '443' ? 'https' : 'http';
  const rawName = params.get('na');
  return { url: `${scheme}://${host}${path}`, name: rawName ? decodeLayerName(rawName) : '' };
}
