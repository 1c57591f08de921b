// A handle for the end-to-end tests that drive the real window: the shared stores
// and navigation, nothing the page's own scripts do not already hold.
import { get } from 'svelte/store';
import { isLoading, type LoadingState } from './loading';
import { navigate, ROUTES } from './routes';
import { toast, type ToastMessage } from './toast';

export interface AutomationHandle {
  toast: typeof toast;
  isLoading: typeof isLoading;
  navigate: typeof navigate;
  ROUTES: typeof ROUTES;
  snapshot(): { toasts: ToastMessage[]; loading: LoadingState };
}

declare global {
  interface Window {
    __quorvantUi?: AutomationHandle;
  }
}

export function exposeForAutomation(): void {
  window.__quorvantUi = {
    toast,
    isLoading,
    navigate,
    ROUTES,
    snapshot: () => ({ toasts: get(toast), loading: get(isLoading) })
  };
  // The data services only under WebDriver control, loaded on demand.
  if (typeof navigator !== 'undefined' && navigator.webdriver === true) {
    import('$lib/data/automation').then(
      (m) => m.exposeDataForAutomation(),
      (err) => console.error('automation data handle failed:', err)
    );
  }
}
