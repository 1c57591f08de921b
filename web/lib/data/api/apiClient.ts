// The back-end HTTP clients: the raw token, "app" in POST bodies, one failure shape
// with a Chinese message, a token refresh on 400/401, and the offline GET cache.
import axios, { type AxiosError, type AxiosInstance, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { authManager } from '../session/authManager';
import { dataSettings } from '../dataSettings';
import { cacheCrypto, cacheKey, readCache, writeCache, type EncryptedForm } from './replyCache';

export const NETWORK_FAILURE = '网络连接失败，请检查网络设置';

export interface ApiFailure {
  message: string;
  response?: AxiosResponse;
}

interface QuorvantConfig extends InternalAxiosRequestConfig {
  fromCache?: boolean;
  // The refresh request itself: its 400/401 does not start another refresh.
  noRefresh?: boolean;
}

// The interceptors answer with the reply body, not the axios reply.
type BodyCall = <T = any>(url: string, config?: object) => Promise<T>;
type BodyCallWithData = <T = any>(url: string, data?: unknown, config?: object) => Promise<T>;

export interface ApiClient extends Omit<AxiosInstance, 'get' | 'post' | 'put' | 'delete'> {
  get: BodyCall;
  delete: BodyCall;
  post: BodyCallWithData;
  put: BodyCallWithData;
  isSuccess(reply: AxiosResponse): boolean;
  getErrorMessage(failure: AxiosError | ApiFailure): string;
  setToken(token: string): Promise<void>;
  getToken(): string | null;
  clearToken(): Promise<void>;
}

const online = () => typeof navigator === 'undefined' || navigator.onLine !== false;

function curlLine(config: InternalAxiosRequestConfig): string {
  const method = (config.method ?? 'get').toUpperCase();
  let url = (config.baseURL ?? '') + (config.url ?? '');
  const params = config.params as Record<string, unknown> | undefined;
  if (params && Object.keys(params).length > 0) {
    url += '?' + new URLSearchParams(Object.entries(params).map(([k, v]) => [k, String(v)])).toString();
  }
  let line = 'curl -X ' + method + " '" + url + "'";
  const headers = config.headers?.toJSON?.() ?? {};
  for (const [name, value] of Object.entries(headers)) {
    if (name.toLowerCase() === 'authorization' || value === undefined || value === null) continue;
    line += " -H '" + name + ': ' + String(value) + "'";
  }
  return line;
}

export function createApiClient({ enableCache = false, enableEncrypt = false } = {}): ApiClient {
  const client = axios.create({
    baseURL: dataSettings().backendUrl,
    timeout: 30000,
    headers: { 'Content-Type': 'application/json' },
  }) as unknown as ApiClient;

  const isCachedGet = (config?: InternalAxiosRequestConfig) => enableCache && (config?.method ?? 'get').toLowerCase() === 'get';
  const keyOf = (config: InternalAxiosRequestConfig) => cacheKey(config.url ?? '', config.params);

  async function fromCache(config: InternalAxiosRequestConfig): Promise<{ hit: boolean; data?: unknown }> {
    const entry = await readCache(keyOf(config));
    if (!entry) return { hit: false };
    return { hit: true, data: enableEncrypt ? await cacheCrypto.decrypt(entry.data as EncryptedForm) : entry.data };
  }

  client.isSuccess = (reply) => {
    const body = reply?.data as { code?: unknown } | Array<{ code?: unknown }> | undefined;
    if (reply?.status === 200) return true;
    if (body && !Array.isArray(body) && body.code === 1) return true;
    return Array.isArray(body) && body[0]?.code === 1;
  };

  client.getErrorMessage = (failure) => {
    const response = (failure as AxiosError).response;
    if (!response) return NETWORK_FAILURE;
    const body = response.data as { msg?: string; error?: string } | undefined;
    return body?.msg || (failure as { msg?: string }).msg || body?.error || '请求失败';
  };

  client.setToken = (token) => authManager.setToken(token);
  client.getToken = () => authManager.getTokenSync();
  client.clearToken = () => authManager.clearToken();

  client.interceptors.request.use(async (config: QuorvantConfig) => {
    const token = await authManager.getToken();
    if (token) config.headers.set('Authorization', token);
    if ((config.method ?? '').toLowerCase() === 'post') {
      const body = config.data && typeof config.data === 'object' ? config.data : {};
      config.data = { ...body, app: 'varnel' };
    }
    console.log('Curl command:', curlLine(config));
    if (isCachedGet(config) && !online()) {
      try {
        const cached = await fromCache(config);
        if (cached.hit) {
          console.log('Offline: using cached data');
          config.fromCache = true;
          config.adapter = async () => ({ data: cached.data, status: 200, statusText: 'OK', headers: {}, config, request: {} });
        }
      } catch (err) {
        console.error('Cache error:', err instanceof Error ? err.message : err);
      }
    }
    console.log('Request:', JSON.stringify({ url: config.url, method: config.method, params: config.params }));
    return config;
  });

  client.interceptors.response.use(
    async (reply) => {
      const config = reply.config as QuorvantConfig;
      if (config.fromCache) return reply.data;
      console.log('Response:', JSON.stringify({ url: config.url, status: reply.status }));
      if (!client.isSuccess(reply)) {
        return Promise.reject({ response: reply, message: client.getErrorMessage({ response: reply } as AxiosError) } satisfies ApiFailure);
      }
      if (isCachedGet(config)) {
        try {
          const data = enableEncrypt ? await cacheCrypto.encrypt(reply.data) : reply.data;
          await writeCache(keyOf(config), { data, timestamp: Date.now() });
          console.log('Cache updated');
        } catch (err) {
          console.error('Cache save error:', err instanceof Error ? err.message : err);
        }
      }
      return reply.data;
    },
    async (error: AxiosError) => {
      const config = error.config as QuorvantConfig | undefined;
      const failure: ApiFailure & { status?: number } = { message: error.message };
      if (!error.response) {
        console.error('Network Error:', error.message);
        failure.message = NETWORK_FAILURE;
      } else {
        failure.response = error.response;
        const status = error.response.status;
        if (status === 400 || status === 401) {
          if (!config?.noRefresh) void authManager.redirectToLogin();
        } else if (status === 403) {
          failure.message = '没有权限访问';
        } else if (status === 500) {
          failure.message = '服务器错误';
        } else {
          failure.message = (error.response.data as { msg?: string } | undefined)?.msg || '请求失败';
        }
      }
      if (config && isCachedGet(config) && !online()) {
        try {
          const cached = await fromCache(config);
          if (cached.hit) {
            console.log('Request failed, using cached data');
            return cached.data;
          }
        } catch (err) {
          console.error('Cache error:', err instanceof Error ? err.message : err);
        }
      }
      return Promise.reject(failure);
    },
  );

  return client;
}
