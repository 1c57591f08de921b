// Polls `fn` until it gives something truthy, and returns that; a throw counts as
// not yet. Fails with "timed out waiting for <what>" after `ms`.
export async function until(what, fn, ms = 20_000, interval = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, interval));
  }
}
