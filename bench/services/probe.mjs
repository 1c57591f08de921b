// Asks one address every 20 ms until the given time; posts the latencies back.
import { parentPort, workerData } from 'node:worker_threads';

const ok = [];
let failed = 0;
while (Date.now() < workerData.until) {
  const t0 = performance.now();
  try {
    const r = await fetch(workerData.url);
    await r.arrayBuffer();
    if (r.status === 200) ok.push(performance.now() - t0);
    else failed++;
  } catch {
    failed++;
  }
  await new Promise((res) => setTimeout(res, 20));
}
parentPort.postMessage({ ok, failed });
