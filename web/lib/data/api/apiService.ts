// The one entry to the back end and to the shell's file, identity-card and
// encryption commands.
import { createApiClient, type ApiClient } from './apiClient';
import { callCommand } from './commands';
import { authManager } from '../session/authManager';
import { getDeviceInfo } from '../session/validators';
import { dataSettings } from '../dataSettings';

let clients: { plain: ApiClient; cached: ApiClient; encrypted: ApiClient } | null = null;

// Made once, on first use (the settings are in place by then).
export function apiClients() {
  clients ??= {
    plain: createApiClient(),
    cached: createApiClient({ enableCache: true }),
    encrypted: createApiClient({ enableCache: true, enableEncrypt: true }),
  };
  return clients;
}

const plain = () => apiClients().plain;
const cached = () => apiClients().cached;
const encrypted = () => apiClients().encrypted;
const uuid = async () => (await getDeviceInfo()).uuid;

export const apiService = {
  users: {
    getProfile: () => cached().get('/users/profile'),
    getSensitiveData: (params: Record<string, unknown>) => encrypted().get('/users/sensitive', { params }),
    updateProfile: (data: object) => plain().post('/users/profile', data),
  },
  identityRecognition: {
    idcard_recognition: (front: string, back: string) => callCommand<string>('id_card_ocr', { szBase64Front: front, szBase64Back: back }),
  },
  file: {
    upload_file: (objectName: string, content: string) => callCommand<boolean>('upload_file', { szObjectName: objectName, szFileContent: content }),
    delete_file: (objectName: string) => callCommand<boolean>('delete_file', { szObjectName: objectName }),
    download_file: (objectName: string, path: string) => callCommand<string>('download_file', { szObjectName: objectName, szFilePath: path }),
  },
  register: {
    async sendMsgCode(phone: string, scene = 'login') {
      const request = JSON.stringify({ phone, app: 'varnel', scene });
      console.log('传递加密内容：', request);
      const data = await callCommand<string>('pub_encrypt', { szData: request, szPubkeyFile: '' });
      console.log('加密结果：', data);
      return plain().post('/sms', { data });
    },
    registerLicense: (code: string, base64: string, no: number) => plain().post('/register/license', { code, base64, no }),
    registerIdCard: (no: number, code: string, front: string, back: string) => plain().post('/register/id', { no, code, front, back }),
    registerCompany: (no: number, code: string, info: object) => plain().post('/register/company', { no, code, ...info }),
    registerInject: (no: number, code: string, info: object) => plain().post('/register/inject', { no, code, ...info }),
  },
  login: {
    login: async (phone: string, code: string, no: number) => plain().post('/login', { phone, code, no, uuid: await uuid() }),
    // The device's uuid goes along: the back end hands the token only to the device that opened the code.
    checkQrStatus: async (no: number) => plain().get('/login/no', { params: { no, app: 'varnel', uuid: await uuid() } }),
    async wechatQR(no: number) {
      const address = dataSettings().backendUrl + '/login/qr?app=varnel&no=' + no + '&uuid=' + (await uuid());
      console.log('微信授权二维码：', address);
      return address;
    },
    wechatBind: () => plain().get('/v1/bind/wechat.png'),
    checkBindStatus: () => plain().get('/v1/bind/wechat'),
    async refreshToken() {
      const user = authManager.getUserInfoSync() ?? (await authManager.getUserInfo());
      if (!user) throw new Error('没有登录用户');
      const body = { uuid: await uuid(), uid: user.uid, token: await authManager.getToken() };
      return plain().post('/login/refresh', body, { noRefresh: true } as object);
    },
    // Ends the token on the server at sign-out; the token is given because the session
    // forgets it right after.
    logout: (token: string) => plain().post('/logout', {}, { headers: { Authorization: token }, noRefresh: true } as object),
  },
  setToken(token: string) {
    void authManager.setToken(token);
  },
  clearToken: () => authManager.clearToken(),
  // The QR request number names a sign-in session: drawn from the platform's secure
  // random source, not Math.random.
  generateNo: () => {
    const [high, low] = crypto.getRandomValues(new Uint32Array(2));
    return 1_000_000_000 + Number(((BigInt(high) << 32n) | BigInt(low)) % 9_000_000_000n);
  },
  getChinaAddress: () => cached().get('/china'),
  dept: {
    getDepartment: () => cached().get('/company/department'),
    getDepartmentList: () => cached().get('/company/department/user'),
    getDepartmentListRaw: () => cached().get('/company/department/list'),
    addDepartment: (data: object) => plain().post('/company/department', data),
    updateDepartment: (data: object) => plain().put('/company/department', data),
    deleteDepartment: (id: number | string) => plain().delete('/company/department?id=' + id),
  },
  person: {
    getPersonList: () => cached().get('/company/user'),
  },
  roster: {
    getRosterList: () => cached().get('/company/user'),
    getRosterListByDepartment: (department = 'no') => cached().get('/company/user?department=' + department),
    getRoster: (id: number | string) => cached().get('/company/user?departmentId=' + id),
    addRoster: (data: object) => plain().post('/company/user', data),
    updateRoster: (data: object) => plain().put('/company/user', data),
    deleteRoster: (id: number | string) => plain().delete('/company/user?id=' + id),
    updateRosterStatus: (data: object) => plain().put('/company/user', data),
  },
  PermissionGroup: {
    getPermissionGroupList: () => cached().get('/company/access'),
    getPermissionList: () => cached().get('/company/access/user '),
    addPermissionGroup: (data: object) => plain().post('/company/access', data),
    updatePermissionGroup: (data: object) => plain().put('/company/access', data),
    deletePermissionGroup: (id: number | string) => plain().delete('/company/access?id=' + id),
  },
  Article: {
    getdocumentById: (id: number | string) => cached().get('/document/' + id + '.html'),
  },
  feedback: {
    getFeedbackList: () => cached().get('/v1/feedback'),
    addFeedback: (data: object) => plain().post('/v1/feedback', data),
  },
  // A fresh editor token each time: never kept in the offline reply cache.
  office: {
    getToken: () => plain().get('/v1/office/token'),
  },
};
