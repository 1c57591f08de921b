import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    // Components are mounted in the test's DOM, so Svelte must resolve its browser build.
    resolve: { conditions: ['browser'] },
    test: {
      environment: 'jsdom',
      include: ['web/**/*.spec.ts'],
      setupFiles: ['web/lib/webshell/test-setup.ts'],
      restoreMocks: true
    }
  })
);
