// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { build } from 'vite';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { noWarningsPlugin } from './no-warnings';

describe('the build', () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvant-warnings-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it.each([
    ['passes without a warning', 'import { used } from "outside";\nexport const twice = used * 2;\n', '<nav><a href="/">home</a></nav>', null],
    ['fails on an unused import', 'import unused from "outside";\nexport const one = 1;\n', '<nav></nav>', /printed 1 warning/],
    ['fails on an inaccessible element', '', '<nav role="tablist"></nav>', /printed 1 warning/],
  ])('%s', async (_, script, markup, failure) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    writeFileSync(join(dir, 'Part.svelte'), markup);
    writeFileSync(join(dir, 'entry.js'), `${script}import Part from './Part.svelte';\nexport { Part };\n`);
    const result = build({
      root: dir,
      configFile: false,
      logLevel: 'silent',
      plugins: [noWarningsPlugin(), svelte({ configFile: false })],
      build: { write: false, lib: { entry: join(dir, 'entry.js'), formats: ['es'] }, rollupOptions: { external: ['outside', /^svelte/] } },
    });
    if (failure) await expect(result).rejects.toThrow(failure);
    else await expect(result).resolves.toBeTruthy();
  });
});
