// A self-signed certificate for the document database's TLS front, made once and
// kept with the data. The program trusts exactly this certificate for the remote's host.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function makeCertificate(certificateFile, keyFile, host, days = 3650) {
  fs.mkdirSync(path.dirname(certificateFile), { recursive: true });
  fs.mkdirSync(path.dirname(keyFile), { recursive: true });
  const name = /^[0-9.]+$/.test(host) ? `IP:${host}` : `DNS:${host}`;
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', String(days), '-subj', `/CN=${host}`, '-addext', `subjectAltName=${name}`,
    '-keyout', keyFile, '-out', certificateFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  fs.chmodSync(keyFile, 0o600);
}

export function ensureCertificate(certificateFile, keyFile, host) {
  if (fs.existsSync(certificateFile) && fs.existsSync(keyFile)) return;
  makeCertificate(certificateFile, keyFile, host);
}
