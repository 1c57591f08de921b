// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMemoryPouch } from '../testing/memoryPouch';
import { keyValueStore } from './keyValueStore';
import { authManager } from './authManager';
import { setSessionNavigator } from './navigation';
import { validators } from './validators';
import { projectService } from '../projectService';
import { projectDao } from '../daos';
import { cleanupAllDatabases } from '../localDatabase';
import type { UserInfo } from './userInfo';
import { wireDataLayer } from '../wiring';

wireDataLayer();

// Real databases with key derivation: slower than a unit of pure logic.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn(async () => ({ uuid: 'u', hostname: '', os_type: 'windows' })) }));

const navigations: string[] = [];
const user = (uid: number): UserInfo => ({ uid, nickname: 'n' + uid, face: '', phone: '', companyId: 7, accessId: 1, access: { name: '组长', power: {} } });

beforeEach(async () => {
  useMemoryPouch();
  setSessionNavigator((path) => navigations.push(path));
  navigations.length = 0;
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await keyValueStore.clear();
  authManager.authState.tokenCache = null;
  authManager.authState.userInfoCache = null;
});
afterEach(async () => {
  projectService.cleanup();
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

describe('the session', () => {
  it('reads a stored token once, then from memory', async () => {
    await keyValueStore.put('token', 'stored');
    const get = vi.spyOn(keyValueStore, 'get');
    expect(await authManager.getToken()).toBe('stored');
    expect(await authManager.getToken()).toBe('stored');
    expect(get).toHaveBeenCalledTimes(1);
  });

  it('sends a signed-in user from the sign-in page home', async () => {
    await keyValueStore.put('token', 't');
    await keyValueStore.put('userInfo', JSON.stringify(user(3)));
    expect(await authManager.checkAuthAndRedirect(false)).toBe(false);
    expect(navigations).toEqual(['/home']);
    expect(authManager.getUserInfoSync()?.uid).toBe(3);
  });

  it('lets the sign-in page stay without a token', async () => {
    expect(await authManager.checkAuthAndRedirect(false)).toBe(true);
    expect(navigations).toEqual([]);
  });

  it('ends on the sign-in page with an empty store when a page needs a session that is not there', async () => {
    await keyValueStore.put('china_address', '{}');
    expect(await authManager.checkAuthAndRedirect(true)).toBe(false);
    expect(navigations).toEqual(['/login']);
    expect(await keyValueStore.get('china_address')).toBeUndefined();
  });

  it('signs out without a refresh from the user menu, clearing timers and the store', async () => {
    await authManager.setToken('t');
    await keyValueStore.put('menuExpanded', true);
    const timer = setInterval(() => undefined, 1000);
    authManager.addTimer(timer);
    await authManager.redirectToLogin(false);
    expect(authManager.authState.timers).toEqual([]);
    expect(await keyValueStore.get('menuExpanded')).toBeUndefined();
    expect(await authManager.getToken()).toBeNull();
    expect(navigations).toEqual(['/login']);
  });

  it('signs out when asked to while a token refresh is still waiting for its reply', async () => {
    const { apiService } = await import('../api/apiService');
    await authManager.setUserInfo(user(3));
    await authManager.setToken('old');
    let answer: (reply: { token: string }) => void = () => undefined;
    vi.spyOn(apiService.login, 'refreshToken').mockReturnValue(new Promise((r) => (answer = r)));
    const init = vi.spyOn(projectService, 'init');
    const refresh = authManager.redirectToLogin(true);
    await new Promise((r) => setTimeout(r, 10));
    const signOut = authManager.redirectToLogin(false);
    answer({ token: 'new' });
    await Promise.all([refresh, signOut]);
    expect(init).not.toHaveBeenCalled();
    expect(await authManager.getToken()).toBeNull();
    expect(authManager.getUserInfoSync()).toBeNull();
    expect(navigations).toEqual(['/login']);
  });

  it('keeps each user’s local projects apart, and the first user’s back on return', async () => {
    await authManager.setUserInfo(user(3));
    projectService.init();
    const { id } = await projectDao.createFromObject({ name: 'A 的项目', uids: [3] });
    projectService.cleanup();
    await cleanupAllDatabases();

    await authManager.setUserInfo(user(4));
    projectService.init();
    expect(await projectDao.findById(id)).toEqual([]);
    projectService.cleanup();
    await cleanupAllDatabases();

    await authManager.setUserInfo(user(3));
    projectService.init();
    expect((await projectDao.findById(id)).map((p) => p.name)).toEqual(['A 的项目']);
  });
});

describe('user names', () => {
  it('asks the store once for a uid it has no name for, and again after the roster is read', async () => {
    const { userNameService } = await import('./userNameService');
    await userNameService.clearUserNameCache();
    const get = vi.spyOn(keyValueStore, 'get');
    for (let i = 0; i < 3; i++) expect(await userNameService.getUserName(0)).toBeUndefined();
    expect(get).toHaveBeenCalledTimes(1);
    userNameService.setPersonSource(async () => ({ data: [{ uid: 0, nickname: '无名' }] }));
    await userNameService.init();
    expect(await userNameService.getUserName(0)).toBe('无名');
  });
});

describe('validators', () => {
  it.each([
    ['13812345678', ''],
    ['12812345678', '请输入正确的手机号'],
    ['1381234567', '请输入正确的手机号'],
    ['', '请输入手机号'],
  ])('phone %s → %s', (phone, message) => expect(validators.validatePhone(phone)).toBe(message));

  it.each([
    ['12345', ''],
    ['123456', '请输入正确的验证码'],
    ['12a45', '请输入正确的验证码'],
    ['', '请输入验证码'],
  ])('code %s → %s', (code, message) => expect(validators.validateMsgCode(code)).toBe(message));
});
