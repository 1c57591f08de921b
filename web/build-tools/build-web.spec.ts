// @vitest-environment node
// setup/build-web.sh builds the web UI again only when something it is built from, or
// build/ itself, changed; here in a tree of its own, with an npm that only records.
import { execFileSync } from 'node:child_process';
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const script = resolve(__dirname, '../../setup/build-web.sh');

describe('the web build', () => {
  const tree = mkdtempSync(join(tmpdir(), 'quorvant-build-web-'));
  const runs = join(tree, 'npm-runs');
  const at = (p: string) => join(tree, p);
  const build = (env: Record<string, string> = {}) => {
    execFileSync('bash', [at('setup/build-web.sh'), at('out/web-build.stamp')], {
      env: { ...process.env, PATH: `${at('bin')}:${process.env.PATH}`, QUORVANT_SETTINGS: '', ...env },
    });
    return existsSync(runs) ? readFileSync(runs, 'utf8').split('\n').filter(Boolean).length : 0;
  };

  beforeAll(() => {
    for (const dir of ['setup', 'bin', 'web/lib', 'build', 'out']) mkdirSync(at(dir), { recursive: true });
    copyFileSync(script, at('setup/build-web.sh'));
    // The stand-in build writes build/ anew, as vite does.
    writeFileSync(at('bin/npm'), `#!/bin/sh\necho run >> "${runs}"\nrm -rf build && mkdir build && date +%s%N > build/index.html\n`);
    chmodSync(at('bin/npm'), 0o755);
    for (const [file, text] of [
      ['web/lib/page.ts', 'export const a = 1;\n'],
      ['web/lib/page.spec.ts', 'it("a", () => {});\n'],
      ['package-lock.json', '{}\n'],
      ['vite.config.ts', 'export default {};\n'],
      ['vitest.config.ts', 'export default {};\n'],
      ['settings.json', '{"backend":{"url":"http://127.0.0.1:1"}}\n'],
      ['other-settings.json', '{"backend":{"url":"http://127.0.0.1:2"}}\n'],
    ])
      writeFileSync(at(file), text);
  });
  afterAll(() => rmSync(tree, { recursive: true, force: true }));

  it('builds the first time, then only after a change to what it is built from', () => {
    let builds = build();
    expect(builds).toBe(1);
    const cases: [string, () => void, Record<string, string>, boolean][] = [
      ['nothing changed', () => undefined, {}, false],
      ['a source touched, not changed', () => utimesSync(at('web/lib/page.ts'), new Date(), new Date(2000, 1, 1)), {}, false],
      ['a spec changed', () => appendFileSync(at('web/lib/page.spec.ts'), '// more\n'), {}, false],
      ['the unit-test config changed', () => appendFileSync(at('vitest.config.ts'), '// more\n'), {}, false],
      ['a source changed', () => appendFileSync(at('web/lib/page.ts'), '// more\n'), {}, true],
      ['a source added', () => writeFileSync(at('web/lib/new.ts'), 'export {};\n'), {}, true],
      ['a config changed', () => appendFileSync(at('vite.config.ts'), '// more\n'), {}, true],
      ['the lock file changed', () => writeFileSync(at('package-lock.json'), '{"v":2}\n'), {}, true],
      ['the settings file changed', () => appendFileSync(at('settings.json'), ' '), {}, true],
      ['another settings file named', () => undefined, { QUORVANT_SETTINGS: 'other-settings.json' }, true],
      ['the same one again', () => undefined, { QUORVANT_SETTINGS: 'other-settings.json' }, false],
      ['build/ built by hand', () => writeFileSync(at('build/index.html'), 'by hand'), { QUORVANT_SETTINGS: 'other-settings.json' }, true],
      ['build/ removed', () => rmSync(at('build'), { recursive: true }), { QUORVANT_SETTINGS: 'other-settings.json' }, true],
    ];
    const rebuilt = cases.map(([what, change, env]) => {
      change();
      const before = builds;
      builds = build(env);
      return [what, builds > before];
    });
    expect(rebuilt).toEqual(cases.map(([what, , , again]) => [what, again]));
  }, 120_000); // fourteen runs of the script: on a loaded machine each takes a second or more
});
