declare module 'virtual:quorvant-settings' {
  import type { PublicSettings } from './build-tools/public-settings';
  const settings: PublicSettings;
  export default settings;
}
