// A production build fails on any warning it prints (an unused import, an inaccessible
// element, a chunk too large...), so that one that slips in is mended at once instead of
// joining the noise of every later build. Vite and Rollup warn through Vite's logger, the
// Svelte compiler through the Svelte plugin's handler; a development server only prints.
import type { Plugin, ResolvedConfig } from 'vite';

type SvelteWarning = { filename?: string };
type SvelteOptions = { onwarn?: (warning: SvelteWarning, handler: (w: SvelteWarning) => void) => void };

function svelteOptions(config: ResolvedConfig): SvelteOptions | undefined {
  const plugin = config.plugins.find((p) => p.name === 'vite-plugin-svelte:config');
  return (plugin?.api as { options?: SvelteOptions } | undefined)?.options;
}

export function noWarningsPlugin(): Plugin {
  let building = false;
  let warned = 0;
  return {
    name: 'quorvant-no-warnings',
    configResolved(config) {
      building = config.command === 'build';
      if (!building) return;
      const { logger } = config;
      const { warn, warnOnce } = logger;
      logger.warn = (...args) => {
        warned++;
        warn(...args);
      };
      logger.warnOnce = (...args) => {
        warned++;
        warnOnce(...args);
      };
      // The Svelte plugin prints no warning about a file of a package; neither is it counted.
      const svelte = svelteOptions(config);
      if (svelte) {
        const own = svelte.onwarn ?? ((warning, handler) => handler(warning));
        svelte.onwarn = (warning, handler) =>
          own(warning, (w) => {
            if (!w.filename?.includes('node_modules')) warned++;
            handler(w);
          });
      }
    },
    closeBundle: {
      order: 'post',
      sequential: true,
      handler() {
        if (building && warned > 0) throw new Error(`the build printed ${warned} warning${warned === 1 ? '' : 's'} (above): mend them`);
      },
    },
  };
}
