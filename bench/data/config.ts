// The web UI's build settings ($lib, the built settings module) for running the data
// layer's code in node.
import { defineConfig, mergeConfig } from 'vite';
import viteConfig from '../../vite.config';

export default mergeConfig(viteConfig, defineConfig({ logLevel: 'error' }));
