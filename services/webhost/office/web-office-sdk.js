// Stand-in of the online office editor's script module, served by the static host.
// It has the calls the template editor makes: init({officeType, appId, token, fileId,
// mount}) → an editor; editor.ready(); editor.Application.ActiveDocument.Selection.
// InsertAfter(text). The document (files/<fileId>.docx next to this module) is shown by
// docx-preview in a contenteditable page and edited in place; nothing is saved and
// nothing is fetched from anywhere but this host. Bundled at service start.
import { renderAsync } from 'docx-preview';

const OfficeType = Object.freeze({ Writer: 'w', Spreadsheet: 's', Presentation: 'p', Pdf: 'f' });

function documentUrl(fileId) {
  return new URL('files/' + encodeURIComponent(fileId) + '.docx', import.meta.url).href;
}

// Remembers where the caret was inside the document, so a click on a button outside
// it (which may take the selection away) still inserts where the user left off.
function caretKeeper(page) {
  let last = null;
  const remember = () => {
    const sel = page.ownerDocument.getSelection();
    if (sel && sel.rangeCount > 0 && page.contains(sel.getRangeAt(0).endContainer)) last = sel.getRangeAt(0).cloneRange();
  };
  page.ownerDocument.addEventListener('selectionchange', remember);
  return {
    range() {
      remember();
      if (last && page.contains(last.endContainer)) return last;
      // No caret yet: the end of the last paragraph.
      const range = page.ownerDocument.createRange();
      const paragraphs = page.querySelectorAll('p');
      const target = paragraphs.length ? paragraphs[paragraphs.length - 1] : page;
      range.selectNodeContents(target);
      range.collapse(false);
      return range;
    },
    moveTo(range) {
      last = range.cloneRange();
      const sel = page.ownerDocument.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
    },
    stop() {
      page.ownerDocument.removeEventListener('selectionchange', remember);
    }
  };
}

function selection(caret) {
  return {
    // Puts the text right after the selection and leaves the caret behind it.
    async InsertAfter(text) {
      const range = caret.range().cloneRange();
      range.collapse(false);
      const node = range.startContainer.ownerDocument.createTextNode(String(text));
      range.insertNode(node);
      range.setStartAfter(node);
      range.collapse(true);
      caret.moveTo(range);
    }
  };
}

function init(options = {}) {
  const { officeType, appId, token, fileId, mount } = options;
  if (!(mount instanceof HTMLElement)) throw new Error('init: mount must be an element');
  if (officeType !== OfficeType.Writer) throw new Error('init: only text documents (Writer) are offered');
  if (!token) throw new Error('init: an access token is required');
  if (fileId === undefined || fileId === null || fileId === '') throw new Error('init: a file id is required');

  const frame = mount.ownerDocument.createElement('div');
  frame.className = 'web-office-standin';
  frame.dataset.appId = String(appId ?? '');
  frame.style.cssText = 'height:100%;overflow:auto;background:#e9eef0;';
  const styles = mount.ownerDocument.createElement('div');
  const page = mount.ownerDocument.createElement('div');
  page.setAttribute('contenteditable', 'true');
  page.setAttribute('spellcheck', 'false');
  page.dataset.testid = 'office-document';
  page.style.outline = 'none';
  frame.append(styles, page);
  mount.replaceChildren(frame);

  let caret = null;
  const editor = {
    Application: undefined,
    async destroy() {
      caret?.stop();
      frame.remove();
    }
  };
  const loading = (async () => {
    const res = await fetch(documentUrl(fileId));
    if (!res.ok) throw new Error('document ' + fileId + ': ' + res.status + ' ' + res.statusText);
    await renderAsync(await res.blob(), page, styles, { inWrapper: true, ignoreLastRenderedPageBreak: true });
    caret = caretKeeper(page);
    editor.Application = { ActiveDocument: { Selection: selection(caret) } };
  })();
  // Nobody may be waiting yet; a failure still belongs to ready().
  loading.catch(() => undefined);
  editor.ready = () => loading;
  return editor;
}

const WebOfficeSDK = { OfficeType, init };
export { OfficeType, init };
export default WebOfficeSDK;
