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

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number | null;
  atime: number | null;
  readonly: boolean;
}

const at = (baseDir: BaseDir) => ({ baseDir });

/**
 * The byte body the shell takes for `write_file`: 4 bytes little-endian N, N bytes
 * of UTF-8 JSON with the named arguments, then the file's bytes. Tiles and
 * installers go this way, without the cost of base64.
 */
export function frameWriteBody(args: Record<string, unknown>, bytes: Uint8Array): Uint8Array {
  const header = new TextEncoder().encode(JSON.stringify(args));
  const body = new Uint8Array(4 + header.length + bytes.length);
  new DataView(body.buffer).setUint32(0, header.length, true);
  body.set(header, 4);
  body.set(bytes, 4 + header.length);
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
  writeFileBytes: (path: string, bytes: Uint8Array, baseDir: BaseDir = 'AppCache') =>
    invoke<null>('plugin:fs|write_file', frameWriteBody({ path, options: at(baseDir) }, bytes)),
  stat: (path: string, baseDir: BaseDir = 'AppCache') => invoke<FileInfo>('plugin:fs|stat', { path, options: at(baseDir) }),
  remove: (path: string, baseDir: BaseDir = 'AppCache') => invoke<null>('plugin:fs|remove', { path, options: at(baseDir) }),
  appCacheDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppCache' }),
};
