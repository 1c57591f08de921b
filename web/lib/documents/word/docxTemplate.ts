// Fills a Word template from the static host with a document's data, shows it inside
// the page and saves it as a download.
import Docxtemplater from 'docxtemplater';
import PizZip from 'pizzip';
import { renderAsync } from 'docx-preview';
import { saveAs } from 'file-saver';
import { STATIC_HOST_URL } from '$lib/webshell/settings';
import type { WordData } from './wordData';

const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

/** The address of a template under the static host's "/docx/" folder. */
export const templateUrl = (fileName: string, base: string = STATIC_HOST_URL) => base.replace(/\/*$/, '/') + 'docx/' + fileName;

/** The template filled with the data: the bytes of a .docx file. */
export function fillTemplate(template: ArrayBuffer, data: WordData): Uint8Array<ArrayBuffer> {
  const doc = new Docxtemplater(new PizZip(template), {
    paragraphLoop: true,
    linebreaks: true,
    // The default parser only looks values up: tags of a fetched template never run as
    // expressions. A tag the data does not know stays empty instead of "undefined".
    nullGetter: () => '',
  });
  doc.render(data);
  return doc.getZip().generate({ type: 'uint8array' }) as Uint8Array<ArrayBuffer>;
}

const filledDocument = async (url: string, data: WordData) => new Blob([fillTemplate(await download(url), data)], { type: DOCX_TYPE });

async function download(url: string): Promise<ArrayBuffer> {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error('Failed to fetch template: ' + (reply.statusText || String(reply.status)));
  return reply.arrayBuffer();
}

export async function renderDocxPreview(blob: Blob, elementId: string): Promise<void> {
  try {
    const element = document.getElementById(elementId);
    if (!element) throw new Error('no element ' + elementId);
    await renderAsync(blob, element, undefined, {
      className: 'word-docx',
      ignoreWidth: true,
      ignoreHeight: true,
      inWrapper: false,
      experimental: false,
      renderChanges: true,
    });
  } catch (error) {
    console.error('Error rendering DOCX file:', error);
    throw error;
  }
}

export async function renderDocxTemplate(url: string, data: WordData, elementId: string): Promise<void> {
  let blob: Blob;
  try {
    blob = await filledDocument(url, data);
  } catch (error) {
    console.error('Error reading or rendering file:', error);
    throw error;
  }
  await renderDocxPreview(blob, elementId);
}

export async function exportDocxTemplate(url: string, data: WordData, fileName: string): Promise<void> {
  try {
    saveAs(await filledDocument(url, data), fileName);
  } catch (error) {
    console.error('Error exporting template file:', error);
    throw error;
  }
}
