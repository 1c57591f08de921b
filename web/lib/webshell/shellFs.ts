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

export const shellFs = {
  exists: (path: string, baseDir: BaseDir = 'AppCache') => invoke<boolean>('plugin:fs|exists', { path, options: at(baseDir) }),
  mkdir: (path: string, baseDir: BaseDir = 'AppCache') => invoke<null>('plugin:fs|mkdir', { path, options: { ...at(baseDir), recursive: true } }),
  readDir: (path: string, baseDir: BaseDir = 'AppCache') => invoke<DirEntry[]>('plugin:fs|read_dir', { path, options: at(baseDir) }),
  // The file's bytes as base64 text.
  readFileBase64: (path: string, baseDir: BaseDir = 'AppCache') => invoke<string>('plugin:fs|read_file', { path, options: at(baseDir) }),
  writeFileBase64: (path: string, data: string, baseDir: BaseDir = 'AppCache') =>
    invoke<null>('plugin:fs|write_file', { path, data, options: at(baseDir) }),
  remove: (path: string, baseDir: BaseDir = 'AppCache') => invoke<null>('plugin:fs|remove', { path, options: at(baseDir) }),
  appCacheDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppCache' }),
};
