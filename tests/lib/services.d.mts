// Types of services.mjs for the TypeScript suites that use it.
export const top: string;
export const PHONES: Record<
  'admin' | 'chief' | 'leader' | 'surveyor' | 'drafter' | 'reviewer' | 'clerk' | 'disabled' | 'otherAdmin' | 'otherClerk',
  string
>;

export interface RemoteReply {
  status: number;
  body: unknown;
  text: string;
}

export interface Services {
  dir: string;
  settingsFile: string;
  settings: Record<string, any>;
  url: string;
  backendUrl: string;
  documentDatabaseUrl: string;
  publicKey(): string;
  startBackend(): Promise<void>;
  stopBackend(): Promise<void>;
  startDocdb(): Promise<void>;
  stopDocdb(): Promise<void>;
  start(): Promise<Services>;
  stop(): Promise<void>;
  cleanup(): Promise<void>;
  signIn(phone: string): Promise<Record<string, any> & { token: string; uid: number }>;
  remote(method: string, dbPath: string, token: string, body?: unknown): Promise<RemoteReply>;
}

export function startServices(options?: { origins?: string[]; backend?: Record<string, unknown>; dir?: string }): Promise<Services>;
export function servicesAt(settingsFile: string, options?: { dir?: string; owned?: boolean }): Services;
