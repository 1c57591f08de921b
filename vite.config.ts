import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';
import { publicSettingsPlugin } from './web/build-tools/public-settings';
import { noWarningsPlugin } from './web/build-tools/no-warnings';

export default defineConfig({
  plugins: [noWarningsPlugin(), publicSettingsPlugin(), sveltekit()],
  build: {
    // Assets stay files (the empty-list illustration has its own address).
    assetsInlineLimit: 0,
    // The shell embeds every file; keep chunks readable in its asset table.
    chunkSizeWarningLimit: 4096
  }
});
