import adapter from '@sveltejs/adapter-static';
import { readFileSync } from 'node:fs';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every route is prerendered into its own page shell; the shell embeds build/.
    // 404.html serves unknown paths on an ordinary static host (the desktop shell
    // falls back to index.html itself); either way the client router shows its
    // error page for them.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: '404.html', strict: true }),
    files: {
      src: 'web',
      routes: 'web/routes',
      lib: 'web/lib',
      appTemplate: 'web/app.html',
      assets: 'web/static',
      hooks: {
        client: 'web/hooks.client',
        server: 'web/hooks.server',
        universal: 'web/hooks'
      }
    },
    // Relative asset paths: the page shells work from the shell's local origin
    // and from any folder ("./" at the top, "../" for /register/openLogin).
    paths: { relative: true },
    prerender: {
      entries: ['/', '/home', '/login', '/projectInfo', '/register', '/register/openLogin'],
      handleHttpError: 'fail'
    },
    // A fixed name keeps builds byte-for-byte repeatable, so the shell's embedded
    // table changes only when the web UI does.
    version: { name: version, pollInterval: 0 }
  }
};

export default config;
