// The shell's built-in file-system and path operations, as the pages use them.
// Paths are relative to the application cache folder unless said otherwise.
import { invoke } from './ipc';

export type BaseDir = 'AppCache' | 'Download';

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

const at = (baseDir: BaseDir) => ({ baseDir });

// The shell takes a file's bytes as one framed body: the header's length (4 bytes,
// little-endian), the JSON header {path, options}, then the bytes themselves.
function framed(header: object, bytes: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(JSON.stringify(header));
  const body = new Uint8Array(4 + head.length + bytes.length);
  new DataView(body.buffer).setUint32(0, head.length, true);
  body.set(head, 4);
  body.set(bytes, 4 + head.length);
  return body;
}

export const shellFs = {
  exists: (path: string, baseDir: BaseDir = 'AppCache') => invoke<boolean>('plugin:fs|exists', { path, options: at(baseDir) }),
  mkdir: (path: string, baseDir: BaseDir = 'AppCache') => invoke<null>('plugin:fs|mkdir', { path, options: { ...at(baseDir), recursive: true } }),
  readDir: (path: string, baseDir: BaseDir = 'AppCache') => invoke<DirEntry[]>('plugin:fs|read_dir', { path, options: at(baseDir) }),
  // The file's bytes as base64 text.
  readFileBase64: (path: string, baseDir: BaseDir = 'AppCache') => invoke<string>('plugin:fs|read_file', { path, options: at(baseDir) }),
  writeFileBase64: (path: string, data: string, baseDir: BaseDir = 'AppCache') =>
    invoke<null>('plugin:fs|write_file', { path, data, options: at(baseDir) }),
  // Raw bytes, without the base64 detour (large files: installers, tiles).
  writeFileBytes: (path: string, bytes: Uint8Array, baseDir: BaseDir = 'AppCache') =>
    invoke<null>('plugin:fs|write_file', framed({ path, options: at(baseDir) }, bytes)),
  remove: (path: string, baseDir: BaseDir = 'AppCache') => invoke<null>('plugin:fs|remove', { path, options: at(baseDir) }),
  appCacheDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppCache' }),
};
