// A loopback HTTP server that records what the client sent and answers per path.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Seen {
  method: string;
  url: string;
  headers: http.IncomingHttpHeaders;
  body: unknown;
}

export type Answer = (seen: Seen) => { status?: number; body?: unknown; delayMs?: number; hangUp?: boolean };

export async function startFakeBackend(answer: Answer) {
  const seen: Seen[] = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      const entry: Seen = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body: raw ? JSON.parse(raw) : undefined };
      seen.push(entry);
      const { status = 200, body = { code: 1 }, delayMs = 0, hangUp = false } = answer(entry);
      if (hangUp) return void req.socket.destroy();
      setTimeout(() => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(body));
      }, delayMs);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: 'http://127.0.0.1:' + port,
    seen,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
