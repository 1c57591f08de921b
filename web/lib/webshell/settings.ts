// The public settings. The shell hands each launch its own (window.__quorvantSettings,
// read from the settings file it runs with); a page outside the shell keeps those fixed
// when the web UI was built (from QUORVANT_SETTINGS, else ./settings.json). Only values
// the page must know are here.
import built from 'virtual:quorvant-settings';
import type { PublicSettings } from '../../build-tools/public-settings';

export type { PublicSettings };

/** The launch's values over the built ones; anything but text is ignored. */
export function mergeLaunchSettings(base: PublicSettings, launch: unknown): PublicSettings {
  const out = { ...base };
  if (!launch || typeof launch !== 'object') return out;
  const given = launch as Record<string, unknown>;
  for (const key of Object.keys(base) as (keyof PublicSettings)[]) {
    const value = given[key];
    if (typeof value === 'string') out[key] = value;
  }
  return out;
}

const launched = (globalThis as { __quorvantSettings?: unknown }).__quorvantSettings;

export const settings: Readonly<PublicSettings> = Object.freeze(mergeLaunchSettings(built, launched));

/** The back end's base address (accounts, organisation, login codes). */
export const BACKEND_URL = settings.backendUrl;
/** The remote document database that the local databases replicate to; ends with "/". */
export const DOCUMENT_DATABASE_URL = settings.documentDatabaseUrl;
/** The object store's public base address; ends with "/". A file's public URL is this followed by its object name. */
export const OSS_BASE_URL = settings.ossBaseUrl;
/** The static file host (update manifest, avatars, glyphs, Word templates); ends with "/". */
export const STATIC_HOST_URL = settings.staticHostUrl;
/** The imagery tile service's base address and access token. */
export const TILES_URL = settings.tilesUrl;
export const TILES_TOKEN = settings.tilesToken;
/** The online office editor's application id. */
export const OFFICE_EDITOR_APP_ID = settings.officeEditorAppId;
/** Where the online office editor's script module is loaded from (by default the stand-in on the static host). */
export const OFFICE_EDITOR_SDK_URL = settings.officeEditorSdkUrl;
/**
 * The password the local databases' encryption key is derived from. It ships inside
 * the web UI by design (the page itself encrypts); it guards data at rest against
 * casual reading, not against someone holding the program.
 */
export const LOCAL_DATABASE_PASSWORD = settings.localDatabasePassword;

/** The public address of a stored object. */
export function ossUrl(objectName: string): string {
  return OSS_BASE_URL + objectName;
}
