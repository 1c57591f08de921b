// The password-hardened derivation of the user key, off the page's thread: it holds
// the thread it runs on for its whole length, and the databases open meanwhile.
import Crypt from 'garbados-crypt';

interface Ask {
  id: number;
  password: Uint8Array;
  salt: Uint8Array;
  options: object;
}

self.onmessage = async (event: MessageEvent<Ask>) => {
  const { id, password, salt, options } = event.data;
  try {
    const { key } = await Crypt.deriveKey(password, salt, options);
    self.postMessage({ id, key });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
