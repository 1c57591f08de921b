// Helpers of the workspace specs: real local databases in memory, a stand-in for the
// shell's commands, and acting on mounted components as a user would.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, vi } from 'vitest';
import { useMemoryPouch } from '$lib/data/testing/memoryPouch';
import { cleanupAllDatabases, setDatabaseOwner } from '$lib/data/localDatabase';
import { authManager } from '$lib/data/session/authManager';
import type { UserInfo } from '$lib/data/session/userInfo';
import { projectService } from '$lib/data/projectService';
import { invoke } from '$lib/webshell/ipc';
import { toast } from '$lib/webshell/toast';
import { resetProveData } from './proveData';

export const userWith = (role?: string): UserInfo =>
  ({ uid: 3, nickname: 'u3', face: '', phone: '', companyId: 7, accessId: 1, access: role === undefined ? undefined : { name: role, power: {} } }) as unknown as UserInfo;

// What the shell was asked and answers: objects, local files and the card reader.
export class FakeShell {
  objects = new Map<string, string>();
  files = new Map<string, string>();
  calls: { name: string; args: Record<string, unknown> }[] = [];
  // 'throw': the call itself fails, as when the shell cannot run it.
  uploadAnswer: boolean | 'throw' = true;
  ocrAnswer: () => unknown = () => JSON.stringify([{ Name: '王小明', IdNum: '110105199003072813' }]);

  handle = async (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ name, args });
    switch (name) {
      case 'upload_file':
        if (this.uploadAnswer === 'throw') throw null;
        if (this.uploadAnswer) this.objects.set(String(args.szObjectName), String(args.szFileContent));
        return this.uploadAnswer;
      case 'delete_file':
        return this.objects.delete(String(args.szObjectName));
      case 'id_card_ocr':
        return this.ocrAnswer();
      case 'plugin:fs|exists':
        return this.files.has(String(args.path));
      case 'plugin:fs|write_file':
        this.files.set(String(args.path), String(args.data));
        return null;
      case 'plugin:fs|mkdir':
        return null;
      default:
        throw new Error('Command ' + name + ' not found');
    }
  };

  named = (name: string) => this.calls.filter((c) => c.name === name);
}

let owner = 5000;

// Under jsdom, TextEncoder hands out byte arrays of another realm than the page's
// Uint8Array, which the key derivation refuses; give it this realm's.
const Encoder = globalThis.TextEncoder;
if (new Encoder().encode('') instanceof Uint8Array === false) {
  globalThis.TextEncoder = class extends Encoder {
    override encode(input?: string) {
      return new Uint8Array(super.encode(input));
    }
  } as typeof TextEncoder;
}

export async function freshDatabases(user: UserInfo | null): Promise<void> {
  useMemoryPouch();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  if (user) await authManager.setUserInfo(user);
  setDatabaseOwner(++owner);
  projectService.cleanup();
  toast.clear();
}

export async function closeDatabases(): Promise<void> {
  projectService.cleanup();
  await cleanupAllDatabases();
}

// Every case of a section spec (whose invoke is mocked) starts with a new shell stand-in,
// a new project id after `prefix`, no proof data and empty databases of a 组长, and ends
// unmounted with the databases closed; `take` is given the case's shell and project id.
export function freshEachCase(prefix: string, take: (shell: FakeShell, projectId: string) => void): void {
  let n = 0;
  beforeEach(async () => {
    const shell = new FakeShell();
    vi.mocked(invoke).mockImplementation(shell.handle as never);
    take(shell, prefix + ++n);
    resetProveData();
    await freshDatabases(userWith('组长'));
  });
  afterEach(async () => {
    unmountAll();
    await closeDatabases();
  });
}

const mounted: ReturnType<typeof mount>[] = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function show<P extends Record<string, any>>(component: Component<P, any, any>, props: P) {
  const target = document.body.firstElementChild ?? document.body;
  const c = mount(component, { target, props });
  mounted.push(c);
  flushSync();
  return c;
}

export function unmountAll(): void {
  while (mounted.length) unmount(mounted.pop()!);
}

export async function until(check: () => unknown, ms = 15000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error('condition not met in time: ' + check);
    await new Promise((r) => setTimeout(r, 10));
  }
}

export const all = <E extends Element = HTMLElement>(selector: string) => [...document.querySelectorAll<E>(selector)];
export const text = () => document.body.textContent ?? '';
export const buttonNamed = (label: string) => all<HTMLButtonElement>('button').find((b) => b.textContent!.trim() === label);

export function click(label: string): void {
  const button = buttonNamed(label);
  if (!button) throw new Error('no button ' + label);
  button.click();
  flushSync();
}

export function typeIn(name: string, value: string): void {
  const input = document.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[name="${name}"]`);
  if (!input) throw new Error('no field ' + name);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

export function choose(name: string, value: string): void {
  const input = document.querySelector<HTMLInputElement>(`input[name="${name}"][value="${value}"]`);
  if (!input) throw new Error('no choice ' + name + '=' + value);
  input.click();
  flushSync();
}

export function pickFiles(input: HTMLInputElement, files: File[]): void {
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

export function fileOf(name: string, type: string, content = 'QUJD', size?: number): File {
  const file = new File([content], name, { type });
  if (size !== undefined) Object.defineProperty(file, 'size', { value: size });
  return file;
}

export const toastsShown = (): string[] => {
  let list: string[] = [];
  toast.subscribe((l) => (list = l.map((t) => t.type + ':' + t.message)))();
  return list;
};
