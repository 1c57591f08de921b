// Survey notes are HTML written in the rich-text editor and replicated from other
// users, so they are cleaned before they are shown: only what the editor itself
// writes stays (paragraphs, bold, italic, underline, strike, links, red marks and
// pasted images as data URLs).
import DOMPurify from 'dompurify';

// Images travel inside the replicated map record; one note image stays below this.
export const MAX_NOTE_IMAGE_BYTES = 512 * 1024;
export const imageTooLargeMessage = '图片不能超过512KB';

const ALLOWED_TAGS = ['p', 'br', 'strong', 'em', 'u', 's', 'a', 'span', 'img'];
const ALLOWED_ATTR = ['href', 'style', 'src'];
const DATA_IMAGE = /^data:image\/(png|jpe?g|gif|webp);base64,[a-z0-9+/=\s]*$/i;
// One colour declaration: a name, a hex code or rgb()/rgba().
const COLOR = /^\s*color\s*:\s*(#[0-9a-f]{3,8}|[a-z]+|rgba?\(\s*[\d.\s,%]+\))\s*;?\s*$/i;

// A purifier of its own: its hook must not change what other callers keep.
let purifier: ReturnType<typeof DOMPurify> | null = null;
function notePurifier() {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    const tag = node.nodeName.toLowerCase();
    if (data.attrName === 'style') data.keepAttr = tag === 'span' && COLOR.test(data.attrValue);
    else if (data.attrName === 'src') data.keepAttr = tag === 'img' && DATA_IMAGE.test(data.attrValue);
    else if (data.attrName === 'href') data.keepAttr = tag === 'a' && /^(https?:|mailto:)/i.test(data.attrValue.trim());
  });
  return purifier;
}

/** The note as safe HTML: everything the editor does not write is dropped. */
export function sanitizeNoteHtml(html: unknown): string {
  if (typeof html !== 'string' || html === '') return '';
  return notePurifier().sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false, ALLOWED_URI_REGEXP: /^(https?:|mailto:|data:image\/)/i });
}

/** Bytes an image of this data URL holds. */
export const dataUrlBytes = (src: string): number => Math.floor(((src.length - src.indexOf(',') - 1) * 3) / 4);

/** The cleaned note without the images above the cap; `dropped` counts them. */
export function capNoteImages(html: string): { html: string; dropped: number } {
  const box = document.createElement('div');
  box.innerHTML = sanitizeNoteHtml(html);
  let dropped = 0;
  for (const img of [...box.querySelectorAll('img')]) {
    if (dataUrlBytes(img.getAttribute('src') ?? '') <= MAX_NOTE_IMAGE_BYTES) continue;
    img.remove();
    dropped++;
  }
  return { html: box.innerHTML, dropped };
}
