// The settings the data layer reads; tests replace them.
export interface DataSettings {
  backendUrl: string;
  documentDatabaseUrl: string;
  localDatabasePassword: string;
}

let current: DataSettings | null = null;

export function setDataSettings(settings: DataSettings): void {
  current = settings;
}

export function dataSettings(): DataSettings {
  if (!current) throw new Error('data settings are not set');
  return current;
}
