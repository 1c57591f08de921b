// Figures of the road to a project in the real window:
//   window started → sign-in page painted;
//   sign-in pressed → project list painted, with N projects of the user in the remote
//   database (they replicate into the local databases as the session starts);
//   signed out and in again → project list painted, the N projects now local.
import { launch } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { inPage, until } from '../../tests/e2e/lib/page.mjs';

const COUNT = Number(process.env.PROJECTS ?? 1000);
const PHONE = '13800000003'; // 组长 王芳, uid 3
const ms = (t0) => `${(performance.now() - t0).toFixed(0)} ms`;

const services = await startStandIns('bench-road', { backend: { smsMinIntervalSeconds: 0 } });
try {
  let t0 = performance.now();
  const app = await launch({ name: 'bench-road', settings: services.shellSettings });
  await until(app, () => document.querySelector('[data-page="login"] [data-testid="login"]') !== null, { timeout: 60000 });
  console.log(`window → sign-in page painted: ${ms(t0)}`);

  // The projects go to the remote database with the user's own token.
  const code = async () => {
    for (let i = 0; i < 50; i++) {
      const c = await services.smsCode(PHONE);
      if (c) return c;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('no SMS code');
  };
  const signIn = async () => {
    await app.type(await app.find('input[name="phone"]'), PHONE);
    await app.click(await app.find('[data-testid="send-code"]'));
    await app.type(await app.find('input[name="code"]'), await code());
    const agreement = await app.find('input[name="agreement"]');
    if (!(await inPage(app, () => document.querySelector('input[name="agreement"]').checked))) await app.click(agreement);
    t0 = performance.now();
    await app.click(await app.find('[data-testid="login"]'));
  };
  await signIn();
  await until(app, () => document.querySelector('[data-testid="project-tab"]') !== null, { timeout: 60000 });
  console.log(`sign-in → empty project list painted: ${ms(t0)}`);

  const token = await inPage(app, () =>
    new Promise((resolve) => {
      const open = indexedDB.open('app_storage');
      open.onsuccess = () => {
        const get = open.result.transaction('key_value').objectStore('key_value').get('token');
        get.onsuccess = () => resolve(get.result);
      };
    }),
  );
  const now = Date.now();
  const docs = Array.from({ length: COUNT }, (_, i) => ({
    _id: `project_${now + i}_bench${i}`,
    name: `基准项目 ${i}`,
    uid: 3,
    uids: [3],
    zUid: 3,
    gUid: 2,
    tUid: [],
    dUid: [],
    sUid: [],
    status: 0,
    cid: 1,
    createdAt: now + i,
    updatedAt: now + i,
  }));
  t0 = performance.now();
  const res = await fetch(services.documentDatabasePlainUrl + 'varnel_project/_bulk_docs', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: token },
    body: JSON.stringify({ docs }),
  });
  if (!res.ok) throw new Error(`bulk write ${res.status}`);
  await until(app, (n) => document.querySelectorAll('[data-testid="project-card"]').length >= Math.min(n, 10), {
    args: [COUNT],
    timeout: 120000,
  });
  console.log(`${COUNT} remote projects → first page painted after replication: ${ms(t0)}`);

  // Signed out (the user's local databases stay) and in again.
  await inPage(app, () => window.__quorvantData.authManager.redirectToLogin(false));
  await until(app, () => document.querySelector('[data-page="login"] [data-testid="login"]') !== null, { timeout: 60000 });
  await signIn();
  await until(app, (n) => document.querySelectorAll('[data-testid="project-card"]').length >= Math.min(n, 10), {
    args: [COUNT],
    timeout: 120000,
  });
  console.log(`sign-in → project list painted, ${COUNT} projects in the local databases: ${ms(t0)}`);
  await app.close();
} finally {
  await services.close();
}
