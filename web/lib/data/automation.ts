// The data services for the end-to-end tests that drive the real window: offered only
// while the page is under WebDriver control (the automation build's session), never
// in a window a user opened.
import { apiService } from './api/apiService';
import { authManager } from './session/authManager';
import { projectService } from './projectService';
import * as daos from './daos';
import { LocalDatabase, getLocalDatabase } from './localDatabase';
import { projectIds } from './daos/projectListing';

export interface DataAutomationHandle {
  apiService: typeof apiService;
  authManager: typeof authManager;
  projectService: typeof projectService;
  daos: typeof daos;
  LocalDatabase: typeof LocalDatabase;
  getLocalDatabase: typeof getLocalDatabase;
  // The read of every project id that the once-a-session index check makes.
  projectIds: typeof projectIds;
}

declare global {
  interface Window {
    __quorvantData?: DataAutomationHandle;
  }
}

export function exposeDataForAutomation(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  window.__quorvantData = { apiService, authManager, projectService, daos, LocalDatabase, getLocalDatabase, projectIds };
}
