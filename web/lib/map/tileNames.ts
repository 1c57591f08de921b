// How tile folders and tile files are named in the application cache folder.

/** 31-based hash over UTF-16 code units, wrapped to 32 bits; absolute value in hex. */
export function textHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h).toString(16);
}

// Folder names may come from a template read off a QR code: keep them to one plain
// path component.
const safeName = (name: string) => name.replace(/[^A-Za-z0-9_-]/g, '');

export function generateCacheDirName(template?: string | null): string {
  if (!template) return 'default_tiles';
  let url: URL;
  try {
    url = new URL(template);
  } catch {
    return 'tiles_' + textHash(template).slice(0, 8);
  }
  const host = safeName(url.hostname.replace(/\./g, '_'));
  let name = host;
  const segments = url.pathname
    .split('/')
    .filter((s) => s !== '')
    .map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
  if (segments.length > 0) name += '_' + segments.slice(0, 2).join('_');
  const tag = url.searchParams.get('tmsIds') ?? url.searchParams.get('layer');
  if (tag !== null) name += '_' + tag;
  name = safeName(name);
  if (name.length > 50) return host + '_' + textHash(template).slice(0, 8);
  return name || 'tiles_' + textHash(template).slice(0, 8);
}

const NUMBER = /^\d+$/;

export function getCacheFileName(tileUrl: string): string {
  let kind = 'tile';
  let z: string | null = null, x: string | null = null, y: string | null = null;
  let url: URL | null = null;
  try {
    url = new URL(tileUrl);
  } catch {
    url = null;
  }
  const pieces = (url ? url.pathname : tileUrl.split('?')[0]).split('/');
  if (pieces.length >= 4) {
    if (pieces[3] === 'img' || pieces[3] === 'cia') kind = pieces[3];
    [z, x, y] = pieces.slice(-3);
  } else if (url) {
    const q = url.searchParams;
    z = q.get('z') ?? q.get('zoom') ?? q.get('TILEMATRIX');
    x = q.get('x') ?? q.get('TILECOL');
    y = q.get('y') ?? q.get('TILEROW');
  }
  if ([z, x, y].every((v) => v !== null && NUMBER.test(v))) return `${kind}_${z}_${x}_${y}.webp`;
  return textHash(tileUrl) + '.webp';
}

/** A tile URL as it may be written to the console: its access token removed. */
export function redactUrl(url: string): string {
  return url.replace(/([?&](?:token|tk|key|access_token)=)[^&#]*/gi, '$1***');
}

/** XYZ tile numbers of a point at zoom z. */
export function lonLatToTile(lon: number, lat: number, z: number): { x: number; y: number } {
  const n = 2 ** z;
  const phi = (lat * Math.PI) / 180;
  const x = Math.floor(((lon + 180) / 360) * n);
  const y = Math.floor(((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * n);
  const clamp = (v: number) => Math.min(n - 1, Math.max(0, v));
  return { x: clamp(x), y: clamp(y) };
}

/** The template's own type word: its first path segment that is "img" or "cia", else "img". */
export function templateKind(template: string): string {
  const path = pathPart(template).split('?')[0];
  const hit = path.split('/').find((s) => s === 'img' || s === 'cia');
  return hit ?? 'img';
}

function splitOrigin(template: string): [string, string] {
  const scheme = template.indexOf('://');
  const slash = template.indexOf('/', scheme < 0 ? 0 : scheme + 3);
  return slash < 0 ? [template, ''] : [template.slice(0, slash), template.slice(slash)];
}

const pathPart = (template: string) => splitOrigin(template)[1];

/** The template filled for one tile, its type segment swapped in the path only. */
export function fillTemplate(template: string, z: number, x: number, y: number, kind: string): string {
  const filled = template.replace('{z}', String(z)).replace('{x}', String(x)).replace('{y}', String(y));
  const own = templateKind(template);
  if (own === kind) return filled;
  const [origin, rest] = splitOrigin(filled);
  return origin + rest.replace(new RegExp(`/${own}(?=[/?]|$)`), '/' + kind);
}
