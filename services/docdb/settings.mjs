// Reads the one settings file; relative paths resolve against its folder.
import fs from 'node:fs';
import path from 'node:path';

export function loadSettings(file) {
  const abs = path.resolve(file);
  const raw = JSON.parse(fs.readFileSync(abs, 'utf8'));
  const dir = path.dirname(abs);
  const dataDir = path.resolve(dir, raw.dataDir || 'var');
  return { file: abs, dir, dataDir, raw };
}

export function allowedOrigins(raw) {
  const list = raw?.cors?.allowedOrigins;
  return Array.isArray(list) && list.length ? list.map(String) : ['quorvant://localhost'];
}
