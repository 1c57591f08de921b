// The committed Word templates are what their generator writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import JSZip from 'jszip';

const here = path.dirname(fileURLToPath(import.meta.url));
const committed = path.join(here, '..', 'static', 'docx');
const inventory = JSON.parse(fs.readFileSync(path.join(here, '..', 'gen', 'docx_template_tags.json'), 'utf8'));

const part = async (file, name) => (await JSZip.loadAsync(fs.readFileSync(file))).file(name).async('string');

test('regenerating the templates gives the committed documents and tags', async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'docx-templates-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  const tagsBefore = fs.readFileSync(path.join(here, '..', 'gen', 'docx_template_tags.json'), 'utf8');
  execFileSync(process.execPath, [path.join(here, '..', 'gen', 'make_docx_templates.mjs'), tmp]);
  assert.equal(fs.readFileSync(path.join(here, '..', 'gen', 'docx_template_tags.json'), 'utf8'), tagsBefore);
  const files = fs.readdirSync(tmp).sort();
  assert.deepEqual(files, Object.keys(inventory).sort());
  assert.deepEqual(fs.readdirSync(committed).filter((f) => f.endsWith('.docx')).sort(), files);
  for (const f of files) {
    for (const name of ['word/document.xml', 'word/styles.xml']) {
      assert.equal(await part(path.join(tmp, f), name), await part(path.join(committed, f), name), `${f} ${name}`);
    }
  }
});
