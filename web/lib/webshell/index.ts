// The web UI's shell: what every page and subsystem imports.
export { invoke, listen, isInShell, ShellUnavailableError, type CommandArgs, type Unlisten } from './ipc';
export { ROUTES, navigate, type RoutePath } from './routes';
export { toast, type ToastMessage, type ToastType } from './toast';
export { isLoading, withLoading, type LoadingState } from './loading';
export { portal } from './portal';
export { tooltip, type TooltipSettings } from './tooltip';
export { debounce } from './debounce';
export { chevronDownIcon, plusIcon, editIcon } from './icons';
export { ImageUtils, type CompressedImage, type CompressOptions } from './ImageUtils';
export { type SelectOption } from './selectPopup';
export {
  settings,
  BACKEND_URL,
  DOCUMENT_DATABASE_URL,
  OSS_BASE_URL,
  STATIC_HOST_URL,
  TILES_URL,
  TILES_TOKEN,
  OFFICE_EDITOR_APP_ID,
  LOCAL_DATABASE_PASSWORD,
  ossUrl,
  type PublicSettings
} from './settings';
export { palette, PALETTE_CODES, type PaletteCode } from './palette';
export { default as SelectTrigger } from './SelectTrigger.svelte';
export { default as SelectPopup } from './SelectPopup.svelte';
export { default as ConfirmDialog } from './ConfirmDialog.svelte';
export { default as EmptyState } from './EmptyState.svelte';
export { default as PullToRefresh } from './PullToRefresh.svelte';
export { default as ToastHost } from './ToastHost.svelte';
export { default as LoadingOverlay } from './LoadingOverlay.svelte';
