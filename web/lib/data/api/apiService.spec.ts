// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMemoryPouch } from '../testing/memoryPouch';
import { startFakeBackend, type Answer } from '../testing/fakeBackend';
import { invoke } from '$lib/webshell/ipc';
import { keyValueStore } from '../session/keyValueStore';
import { authManager } from '../session/authManager';
import { setSessionNavigator } from '../session/navigation';
import { cacheKey, readCache, setCacheOwner } from './replyCache';
import { wireDataLayer } from '../wiring';

wireDataLayer();

// Real databases with key derivation: slower than a unit of pure logic.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

let answer: Answer = () => ({ body: { code: 1, data: [] } });
let backend: Awaited<ReturnType<typeof startFakeBackend>>;
let apiService: typeof import('./apiService').apiService;
const navigations: string[] = [];
const logged: string[] = [];

beforeAll(async () => {
  backend = await startFakeBackend((seen) => answer(seen));
  useMemoryPouch({ backendUrl: backend.url });
  setSessionNavigator((path) => navigations.push(path));
  ({ apiService } = await import('./apiService'));
});
afterAll(() => backend.close());

let owner = 0;
beforeEach(async () => {
  backend.seen.length = 0;
  navigations.length = 0;
  logged.length = 0;
  answer = () => ({ body: { code: 1, data: [] } });
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
  vi.mocked(invoke).mockImplementation(async (name: string) => {
    if (name === 'get_device_info') return { uuid: 'dev-uuid', hostname: 'h', os_type: 'windows' };
    if (name === 'pub_encrypt') return 'CIPHER';
    return null;
  });
  await authManager.setToken('secret-token');
  await authManager.setUserInfo({ uid: 3, nickname: 'n', face: '', phone: '', companyId: 7, accessId: 1, access: { name: '组长', power: {} } });
  // A cache of its own for every test.
  setCacheOwner('t' + ++owner);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the endpoint table', () => {
  const cases: Array<[string, () => Promise<unknown>, string, string, object | undefined]> = [
    ['login', () => apiService.login.login('13800000000', '12345', 123), 'POST', '/login', { phone: '13800000000', code: '12345', no: 123, uuid: 'dev-uuid', app: 'varnel' }],
    ['checkQrStatus', () => apiService.login.checkQrStatus(9), 'GET', '/login/no?no=9&app=varnel&uuid=dev-uuid', undefined],
    ['logout', () => apiService.login.logout('secret-token'), 'POST', '/logout', { app: 'varnel' }],
    ['refreshToken', () => apiService.login.refreshToken(), 'POST', '/login/refresh', { uuid: 'dev-uuid', uid: 3, token: 'secret-token', app: 'varnel' }],
    ['getRosterListByDepartment', () => apiService.roster.getRosterListByDepartment(), 'GET', '/company/user?department=no', undefined],
    ['deleteDepartment', () => apiService.dept.deleteDepartment(7), 'DELETE', '/company/department?id=7', undefined],
    ['updateRoster', () => apiService.roster.updateRoster({ uid: 5, status: 1 }), 'PUT', '/company/user', { uid: 5, status: 1 }],
    ['getPermissionList', () => apiService.PermissionGroup.getPermissionList(), 'GET', '/company/access/user', undefined],
    ['getdocumentById', () => apiService.Article.getdocumentById(3), 'GET', '/document/3.html', undefined],
    ['addFeedback', () => apiService.feedback.addFeedback({ content: 'x', app: 'mine' }), 'POST', '/v1/feedback', { content: 'x', app: 'varnel' }],
    ['getChinaAddress', () => apiService.getChinaAddress(), 'GET', '/china', undefined],
    ['office.getToken', () => apiService.office.getToken(), 'GET', '/v1/office/token', undefined],
  ];

  it.each(cases)('%s sends %s', async (_name, call, method, url, body) => {
    await call();
    const [seen] = backend.seen;
    expect(seen.method).toBe(method === 'GET' ? 'GET' : method);
    expect(seen.url).toBe(url);
    expect(seen.body).toEqual(body);
    expect(seen.headers.authorization).toBe('secret-token');
  });

  it('encrypts the SMS request with the shell, then posts the ciphertext', async () => {
    await apiService.register.sendMsgCode('13', 'register');
    expect(invoke).toHaveBeenCalledWith('pub_encrypt', { szData: JSON.stringify({ phone: '13', app: 'varnel', scene: 'register' }), szPubkeyFile: '' });
    expect(backend.seen[0].body).toEqual({ data: 'CIPHER', app: 'varnel' });
  });

  it('passes a command failure on unchanged, null included', async () => {
    vi.mocked(invoke).mockRejectedValueOnce(null);
    await expect(apiService.file.upload_file('varnel/3/a.png', 'AAAA')).rejects.toBeNull();
  });

  it('draws request numbers within ten digits', () => {
    for (let i = 0; i < 1000; i++) {
      const no = apiService.generateNo();
      expect(no).toBeGreaterThanOrEqual(1_000_000_000);
      expect(no).toBeLessThanOrEqual(9_999_999_999);
    }
  });
});

describe('replies and failures', () => {
  it.each([
    [200, { code: 0, msg: 'x' }, null],
    [403, {}, '没有权限访问'],
    [500, {}, '服务器错误'],
    [404, { msg: '找不到' }, '找不到'],
    [418, {}, '请求失败'],
  ])('status %i with %j → %s', async (status, body, message) => {
    answer = () => ({ status, body });
    const call = apiService.dept.getDepartment();
    if (message === null) await expect(call).resolves.toEqual(body);
    else await expect(call).rejects.toMatchObject({ message, response: { status } });
  });

  it('answers offline from the cache, under the path + query key', async () => {
    answer = () => ({ body: { code: 1, data: [{ uid: 1, nickname: 'a' }] } });
    await apiService.person.getPersonList();
    expect(await readCache(cacheKey('/company/user', undefined))).toMatchObject({ data: { data: [{ uid: 1 }] } });
    expect(cacheKey('/login/no', { no: 1, app: 'varnel' })).toBe('/login/no{"no":1,"app":"varnel"}');
    vi.stubGlobal('navigator', { onLine: false });
    backend.seen.length = 0;
    await expect(apiService.person.getPersonList()).resolves.toMatchObject({ data: [{ nickname: 'a' }] });
    expect(backend.seen).toHaveLength(0);
    expect(logged).toContain('Offline: using cached data');
  });

  it('keeps the encrypted client’s cache unreadable and answers from it offline', async () => {
    answer = () => ({ body: { code: 1, data: { idNum: '110101' } } });
    await apiService.users.getSensitiveData({ a: 1 });
    const entry = (await readCache(cacheKey('/users/sensitive', { a: 1 }))) as { data: { iv: number[]; data: number[] } };
    expect(entry.data.iv).toHaveLength(12);
    expect(JSON.stringify(entry)).not.toContain('110101');
    vi.stubGlobal('navigator', { onLine: false });
    await expect(apiService.users.getSensitiveData({ a: 1 })).resolves.toEqual({ code: 1, data: { idNum: '110101' } });
  });

  it('rejects offline without a cache entry with the network message', async () => {
    answer = () => ({ hangUp: true });
    vi.stubGlobal('navigator', { onLine: false });
    await expect(apiService.getChinaAddress()).rejects.toEqual({ message: '网络连接失败，请检查网络设置' });
  });
});

describe('token refresh', () => {
  it('starts exactly one refresh for 401s that arrive together, and keeps the session', async () => {
    answer = (seen) => (seen.url === '/login/refresh' ? { body: { code: 1, token: 'fresh-token' }, delayMs: 50 } : { status: 401, body: {} });
    const calls = [apiService.dept.getDepartment(), apiService.roster.getRosterList(), apiService.feedback.getFeedbackList()];
    for (const call of calls) await expect(call).rejects.toMatchObject({ response: { status: 401 } });
    await authManager.redirectToLogin();
    expect(backend.seen.filter((s) => s.url === '/login/refresh')).toHaveLength(1);
    expect(await authManager.getToken()).toBe('fresh-token');
    expect(navigations).toEqual([]);
  });

  it('signs out and empties the key-value store when the refresh fails', async () => {
    await keyValueStore.put('menuExpanded', true);
    answer = (seen) => (seen.url === '/login/refresh' ? { status: 401, body: {} } : { status: 400, body: {} });
    await expect(apiService.dept.getDepartment()).rejects.toBeTruthy();
    await authManager.redirectToLogin();
    expect(backend.seen.filter((s) => s.url === '/login/refresh')).toHaveLength(1);
    expect(navigations).toEqual(['/login']);
    expect(await keyValueStore.get('menuExpanded')).toBeUndefined();
    expect(await keyValueStore.get('token')).toBeUndefined();
  });

  it('never logs the token or a body', async () => {
    answer = () => ({ body: { code: 1, data: 'reply-secret' } });
    await apiService.login.login('13800000000', '54321', 1);
    const text = logged.join('\n');
    expect(text).toContain('Curl command: curl -X POST');
    expect(text).not.toContain('secret-token');
    expect(text).not.toContain('54321');
    expect(text).not.toContain('reply-secret');
  });
});
