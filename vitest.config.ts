import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    // Components are mounted in the test's DOM, so Svelte must resolve its browser build.
    resolve: { conditions: ['browser'] },
    test: {
      environment: 'jsdom',
      // The shell's page scripts are tested beside them, as scripts.
      include: ['web/**/*.spec.ts', 'shell/src/**/*.spec.ts'],
      setupFiles: ['web/lib/webshell/test-setup.ts'],
      restoreMocks: true
    }
  })
);
