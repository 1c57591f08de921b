// The data layer's start-up in one place: the session learns how to refresh and end
// itself, the roster where to come from, and the databases where their token is.
// Every module below takes what it needs from here, so none imports its users.
import { apiService } from './api/apiService';
import { setTokenSource } from './storeOwner';
import { projectService } from './projectService';
import { authManager, configureAuth } from './session/authManager';
import { userNameService } from './session/userNameService';

let wired = false;

export function wireDataLayer(): void {
  if (wired) return;
  wired = true;
  configureAuth({
    refreshToken: () => apiService.login.refreshToken(),
    logout: (token) => apiService.login.logout(token),
    projectService,
    clearUserNames: () => userNameService.clearUserNameCache(),
  });
  userNameService.setPersonSource(() => apiService.person.getPersonList());
  setTokenSource(() => authManager.getToken());
}
