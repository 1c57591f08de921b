// Signing in as a user does, shared by every end-to-end test that needs a session.
import assert from 'node:assert/strict';

import { until } from './page.mjs';

// Signs in on the login page with the SMS code the back end issued for the phone,
// and waits for the home page.
export async function signInWithSms(app, services, phone) {
  await until(app, () => document.querySelector('[data-page="login"]') !== null, { timeout: 30000 });
  // A code issued earlier (another sign-in, registration) is not the one this sign-in waits for.
  const last = async () => (await services.api('/test/sms/last?phone=' + encodeURIComponent(phone))).json;
  const before = (await last())?.no;
  await app.type(await app.find('input[name="phone"]'), phone);
  await app.click(await app.find('[data-testid="send-code"]'));
  let code;
  for (let i = 0; i < 50 && !code; i++) {
    const sent = await last();
    if (sent?.smsCode && sent.no !== before) code = sent.smsCode;
    else await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(code, 'the back end issued a code');
  await app.type(await app.find('input[name="code"]'), code);
  await app.click(await app.find('input[name="agreement"]'));
  await app.click(await app.find('[data-testid="login"]'));
  await until(app, () => location.pathname === '/home' && document.querySelector('[data-page="home"]') !== null, {
    timeout: 30000,
  });
}
