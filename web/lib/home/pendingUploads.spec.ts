// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '$lib/webshell/ipc';

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));
vi.mock('$lib/data/session/authManager', () => ({ authManager: { getUserInfo: async () => ({ uid: 7 }) } }));

const { uploadPendingFiles, PENDING_DIR } = await import('./pendingUploads');
const { objectNameOfPending, pendingFileName } = await import('$lib/data/files/objectNames');

let files: Map<string, string>;
let inFlight = 0;
let maxInFlight = 0;
let uploaded: string[] = [];
let uploadAnswer: (name: string) => unknown = () => true;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  files = new Map(Array.from({ length: 7 }, (_, i) => ['f' + i + '.jpg', 'QUJD']));
  inFlight = maxInFlight = 0;
  uploaded = [];
  uploadAnswer = () => true;
  vi.stubGlobal('navigator', { onLine: true });
  vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
    const file = String(args.path ?? '').replace(PENDING_DIR + '/', '');
    switch (name) {
      case 'plugin:fs|exists':
        return true;
      case 'plugin:fs|read_dir':
        return [...files.keys()].map((n) => ({ name: n, isFile: true, isDirectory: false, isSymlink: false }));
      case 'plugin:fs|read_file':
        return files.get(file);
      case 'plugin:fs|remove':
        files.delete(file);
        return null;
      case 'upload_file': {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        uploaded.push(args.szObjectName as string);
        return uploadAnswer(args.szObjectName as string);
      }
    }
    throw new Error('unexpected ' + name);
  }) as typeof invoke);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('pending uploads', () => {
  it('sends seven files with never more than three in flight, and removes each sent copy', async () => {
    await uploadPendingFiles();
    expect(maxInFlight).toBe(3);
    expect(uploaded).toHaveLength(7);
    expect(uploaded[0]).toMatch(/^varnel\/7\/\d{4}-\d{2}-\d{2}\/f0\.jpg$/);
    expect(files.size).toBe(0);
  });

  it('keeps a file whose upload answers null or false', async () => {
    uploadAnswer = (objectName) => (objectName.endsWith('f1.jpg') ? null : !objectName.endsWith('f2.jpg'));
    await uploadPendingFiles();
    expect([...files.keys()]).toEqual(['f1.jpg', 'f2.jpg']);
  });

  it('does nothing offline', async () => {
    vi.stubGlobal('navigator', { onLine: false });
    await uploadPendingFiles();
    expect(invoke).not.toHaveBeenCalled();
    expect(files.size).toBe(7);
  });

  it('runs once for changes that come together', async () => {
    await Promise.all([uploadPendingFiles(), uploadPendingFiles(), uploadPendingFiles()]);
    expect(uploaded).toHaveLength(7);
  });

  it('sends a copy named by its object name under that very name', async () => {
    files = new Map([[pendingFileName('varnel/7/2025-03-01/身份证 正面.jpg'), 'QUJD']]);
    await uploadPendingFiles();
    expect(uploaded).toEqual(['varnel/7/2025-03-01/身份证 正面.jpg']);
    expect(objectNameOfPending('plain.png', 3, '2026-01-02')).toBe('varnel/3/2026-01-02/plain.png');
  });
});
