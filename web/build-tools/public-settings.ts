// Build-time bridge from the one settings file to the web UI. Only values the page
// itself must know are copied into the bundle; service credentials and keys
// (objectStore.writeUser / writePassword, the back end's key files) never are.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

export interface PublicSettings {
  backendUrl: string;
  documentDatabaseUrl: string;
  ossBaseUrl: string;
  staticHostUrl: string;
  tilesUrl: string;
  tilesToken: string;
  officeEditorAppId: string;
  officeEditorSdkUrl: string;
  localDatabasePassword: string;
}

type Json = Record<string, unknown>;

function section(root: Json, key: string): Json {
  const value = root[key];
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {};
}

function text(obj: Json, key: string): string {
  const value = obj[key];
  return typeof value === 'string' ? value : '';
}

// Base addresses are joined with object names and paths by plain concatenation.
function withSlash(url: string): string {
  return url === '' || url.endsWith('/') ? url : url + '/';
}

export function pickPublicSettings(all: Json): PublicSettings {
  return {
    backendUrl: text(section(all, 'backend'), 'url'),
    documentDatabaseUrl: withSlash(text(section(all, 'documentDatabase'), 'url')),
    ossBaseUrl: withSlash(text(section(all, 'objectStore'), 'publicBase')),
    staticHostUrl: withSlash(text(section(all, 'staticHost'), 'url')),
    tilesUrl: withSlash(text(section(all, 'tiles'), 'url')),
    tilesToken: text(section(all, 'tiles'), 'token'),
    officeEditorAppId: text(section(all, 'officeEditor'), 'appId'),
    officeEditorSdkUrl: text(section(all, 'officeEditor'), 'sdkUrl'),
    localDatabasePassword: text(section(all, 'localDatabase'), 'password')
  };
}

export function settingsFilePath(env: NodeJS.ProcessEnv = process.env, cwd = process.cwd()): string {
  return resolve(cwd, env.QUORVANT_SETTINGS || 'settings.json');
}

export function readPublicSettings(file: string): PublicSettings {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readFileSync(file, 'utf8'));
  } catch (err) {
    throw new Error(`cannot read the settings file ${file}: ${(err as Error).message}`);
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new Error(`the settings file ${file} does not hold a JSON object`);
  }
  return pickPublicSettings(parsed as Json);
}

const VIRTUAL_ID = 'virtual:quorvant-settings';
const RESOLVED_ID = '\0' + VIRTUAL_ID;

// Serves `virtual:quorvant-settings` (default export: PublicSettings) and rebuilds
// it when the settings file changes during development.
export function publicSettingsPlugin(file = settingsFilePath()): Plugin {
  return {
    name: 'quorvant-public-settings',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(file);
      return `export default ${JSON.stringify(readPublicSettings(file))};`;
    }
  };
}
