// The settings the data layer reads: those the web UI was built with, unless a test
// puts others in place.
import { settings } from '$lib/webshell/settings';

export interface DataSettings {
  backendUrl: string;
  documentDatabaseUrl: string;
  localDatabasePassword: string;
}

let current: DataSettings | null = null;

export function setDataSettings(next: DataSettings): void {
  current = next;
}

export function dataSettings(): DataSettings {
  return (
    current ?? {
      backendUrl: settings.backendUrl,
      documentDatabaseUrl: settings.documentDatabaseUrl,
      localDatabasePassword: settings.localDatabasePassword,
    }
  );
}
