// The sheet pages for the end-to-end tests, until the results section shows them: a
// page mounted over the window and its export called. Offered only under WebDriver.
import { mount, unmount, type Component } from 'svelte';

interface ResultPage {
  handleExport(): Promise<boolean>;
  handlePrint?(): void;
}

export interface DocumentsAutomationHandle {
  show(name: 'LocationMapPage' | 'ParcelSheetPage', projectId: string): Promise<void>;
  exportShown(): Promise<boolean>;
  close(): void;
}

declare global {
  interface Window {
    __quorvantDocuments?: DocumentsAutomationHandle;
  }
}

const loaders = {
  LocationMapPage: () => import('./pages/LocationMapPage.svelte'),
  ParcelSheetPage: () => import('./pages/ParcelSheetPage.svelte'),
};

export function exposeDocumentsForAutomation(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true || window.__quorvantDocuments) return;
  let shown: { page: ResultPage; host: HTMLElement } | null = null;
  const close = () => {
    if (!shown) return;
    unmount(shown.page as never);
    shown.host.remove();
    shown = null;
  };
  window.__quorvantDocuments = {
    async show(name, projectId) {
      close();
      const module = await loaders[name]();
      const host = document.createElement('div');
      host.dataset.testid = 'automation-result-page';
      host.style.cssText = 'position: fixed; inset: 40px; z-index: 30; background: #F5F8F9;';
      document.body.append(host);
      const page = mount(module.default as unknown as Component<{ projectId: string }>, { target: host, props: { projectId } }) as unknown as ResultPage;
      shown = { page, host };
    },
    exportShown: () => (shown ? shown.page.handleExport() : Promise.resolve(false)),
    close,
  };
}
