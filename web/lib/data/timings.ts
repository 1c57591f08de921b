// Steps of a shapefile import and of a large record's save or read, as User Timing
// measures named "shp …", so that the benchmark can read from the page where the time
// went. A measure costs microseconds; nothing else listens.
const now = () => performance.now();

function record(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: now() });
  } catch {
    // An engine without measure options: no figures, nothing else changes.
  }
}

export function timed<T>(name: string, run: () => T): T {
  const start = now();
  try {
    return run();
  } finally {
    record(name, start);
  }
}

export async function timedAsync<T>(name: string, run: () => Promise<T>): Promise<T> {
  const start = now();
  try {
    return await run();
  } finally {
    record(name, start);
  }
}
