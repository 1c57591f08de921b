import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';
import { publicSettingsPlugin } from './web/build-tools/public-settings';
import { noWarningsPlugin } from './web/build-tools/no-warnings';

export default defineConfig({
  plugins: [noWarningsPlugin(), publicSettingsPlugin(), sveltekit()],
  // Bundled into the prerendering build rather than imported there: the carousel is made
  // only in the browser, so its import would stand unused in the server's code.
  ssr: { noExternal: ['embla-carousel'] },
  build: {
    // Assets stay files (the empty-list illustration has its own address).
    assetsInlineLimit: 0,
    // The shell embeds every file; keep chunks readable in its asset table.
    chunkSizeWarningLimit: 4096
  }
});
