// The signed-in user's token and UserInfo, in memory and in the key-value store;
// page guards, token refresh and sign-out.
import { keyValueStore } from './keyValueStore';
import { sessionNavigate } from './navigation';
import type { UserInfo } from './userInfo';
import { cleanupAllDatabases, setDatabaseOwner } from '../localDatabase';
import { setCacheOwner } from '../api/replyCache';

export const ROUTE_HOME = '/home';
export const ROUTE_LOGIN = '/login';

interface AuthState {
  tokenCache: string | null;
  userInfoCache: UserInfo | null;
  timers: ReturnType<typeof setTimeout>[];
  promises: Promise<unknown>[];
}

// What the session reaches beyond itself, handed in by the data layer's start-up
// (./wiring.ts), so that this module imports none of its users.
export interface AuthDependencies {
  refreshToken(): Promise<unknown>;
  logout(token: string): Promise<unknown>;
  projectService: { cleanup(): void; init(): void };
  clearUserNames(): Promise<void>;
}

let dependencies: AuthDependencies | null = null;

export function configureAuth(deps: AuthDependencies): void {
  dependencies = deps;
}

function wired(): AuthDependencies {
  if (!dependencies) throw new Error('the session is not wired to the data layer');
  return dependencies;
}

// The local databases and the reply cache belong to the signed-in user.
function setOwner(uid: number | null): void {
  setDatabaseOwner(uid);
  setCacheOwner(uid);
}

const authState: AuthState = { tokenCache: null, userInfoCache: null, timers: [], promises: [] };

// One refresh at a time: replies of 400/401 that arrive together share it.
let refreshInFlight: Promise<void> | null = null;
// A sign-out asked for while a refresh runs: the refresh gives up at its next step
// and the sign-out follows, so that the user is never kept signed in.
let signOutWanted = false;
let signOutInFlight: Promise<void> | null = null;

class SignOutWanted extends Error {}

function unlessSignOutWanted(): void {
  if (signOutWanted) throw new SignOutWanted();
}

async function refreshOrSignOut(tryRefresh: boolean): Promise<void> {
  if (tryRefresh) {
    try {
      const { refreshToken, projectService } = wired();
      const reply = (await refreshToken()) as { token?: string; data?: { token?: string } };
      unlessSignOutWanted();
      const token = reply?.token ?? reply?.data?.token;
      if (!token) throw new Error('no token in the refresh reply');
      projectService.cleanup();
      await cleanupAllDatabases();
      unlessSignOutWanted();
      await authManager.setToken(token);
      unlessSignOutWanted();
      projectService.init();
      return;
    } catch (err) {
      if (err instanceof SignOutWanted) return; // the sign-out waiting for this refresh follows
      console.error('刷新 token 时出错:', err instanceof Error ? err.message : err);
    }
  }
  await signOut();
}

async function signOut(): Promise<void> {
  const token = await authManager.getToken();
  if (token) {
    // Not awaited: signing out offline must not wait for the network.
    void Promise.resolve()
      .then(() => wired().logout(token))
      .catch((err) => console.error('Error during sign-out on the server:', err instanceof Error ? err.message : err));
  }
  await cleanupAllDatabases().catch((err) => console.error('Error during database cleanup:', err));
  await Promise.allSettled([Promise.resolve().then(() => wired().clearUserNames()), authManager.clearToken(), authManager.clearUserInfo()]);
  authManager.clearTasks();
  sessionNavigate(ROUTE_LOGIN, true);
}

export const authManager = {
  authState,

  async getToken(): Promise<string | null> {
    if (authState.tokenCache) return authState.tokenCache;
    try {
      const stored = await keyValueStore.get<string>('token');
      if (stored) authState.tokenCache = stored;
      return stored ?? null;
    } catch (err) {
      console.error('获取 token 时出错:', err instanceof Error ? err.message : err);
      return null;
    }
  },

  getTokenSync(): string | null {
    return authState.tokenCache;
  },

  async setToken(token: string): Promise<void> {
    authState.tokenCache = token;
    try {
      await keyValueStore.put('token', token);
    } catch (err) {
      console.error('设置 token 时出错:', err instanceof Error ? err.message : err);
    }
  },

  async clearToken(): Promise<void> {
    authState.tokenCache = null;
    await keyValueStore.remove('token');
  },

  async getUserInfo(): Promise<UserInfo | null> {
    if (authState.userInfoCache) return authState.userInfoCache;
    const text = await keyValueStore.get<string>('userInfo').catch(() => undefined);
    if (!text) return null;
    authState.userInfoCache = JSON.parse(text) as UserInfo;
    setOwner(authState.userInfoCache.uid);
    return authState.userInfoCache;
  },

  getUserInfoSync(): UserInfo | null {
    return authState.userInfoCache;
  },

  async setUserInfo(userInfo: UserInfo): Promise<void> {
    authState.userInfoCache = userInfo;
    setOwner(userInfo.uid);
    await keyValueStore.put('userInfo', JSON.stringify(userInfo));
  },

  async clearUserInfo(): Promise<void> {
    authState.userInfoCache = null;
    setOwner(null);
    await keyValueStore.remove('userInfo');
  },

  async isAuthenticated(): Promise<boolean> {
    return Boolean(await authManager.getToken());
  },

  addTimer(id: ReturnType<typeof setTimeout>): void {
    authState.timers.push(id);
  },

  addPromise(promise: Promise<unknown>): void {
    authState.promises.push(promise);
  },

  clearTasks(): void {
    for (const id of authState.timers) {
      clearTimeout(id);
      clearInterval(id);
    }
    authState.timers = [];
    authState.promises = [];
  },

  redirectToLogin(tryRefresh = true): Promise<void> {
    if (!tryRefresh) {
      // Sign-out always wins: a refresh running now stops at its next step.
      signOutWanted = true;
      if (!signOutInFlight) {
        const running = refreshInFlight;
        signOutInFlight = (async () => {
          await running?.catch(() => undefined);
          await signOut();
        })().finally(() => {
          signOutWanted = false;
          signOutInFlight = null;
        });
      }
      return signOutInFlight;
    }
    if (signOutInFlight) return signOutInFlight;
    if (!refreshInFlight) {
      refreshInFlight = refreshOrSignOut(tryRefresh).finally(() => (refreshInFlight = null));
    }
    return refreshInFlight;
  },

  redirectToHome(): void {
    sessionNavigate(ROUTE_HOME, true);
  },

  async checkAuthAndRedirect(requireAuth = true): Promise<boolean> {
    const authenticated = await authManager.isAuthenticated();
    if (requireAuth && !authenticated) {
      await authManager.redirectToLogin();
      await wired().clearUserNames();
      return false;
    }
    if (!requireAuth && authenticated) {
      await authManager.getUserInfo();
      await authManager.getToken();
      authManager.redirectToHome();
      return false;
    }
    return true;
  },
};

