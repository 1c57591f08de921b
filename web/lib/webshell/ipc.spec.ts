import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isInShell, listen, ShellUnavailableError } from './ipc';

afterEach(() => {
  delete window.__quorvant;
});

describe('invoke', () => {
  it('rejects clearly outside the shell', async () => {
    expect(isInShell()).toBe(false);
    const err = await invoke('get_app_version').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ShellUnavailableError);
    expect((err as Error).message).toBe('not running inside the Quorvant shell: cannot call get_app_version');
  });

  it('passes name and arguments through and resolves with the success value', async () => {
    const shellInvoke = vi.fn().mockResolvedValue({ version: '1.1.3' });
    window.__quorvant = { invoke: shellInvoke, listen: vi.fn() };
    expect(isInShell()).toBe(true);
    await expect(invoke('get_app_version')).resolves.toEqual({ version: '1.1.3' });
    await invoke('upload_file', { szFilePath: 'a', szObjectName: 'b' });
    expect(shellInvoke.mock.calls).toEqual([
      ['get_app_version', {}],
      ['upload_file', { szFilePath: 'a', szObjectName: 'b' }]
    ]);
  });

  it.each([
    ['a message', 'Command nope not found'],
    ['null', null],
    ['an object', { code: 1 }]
  ])('rejects with the failure value unchanged: %s', async (_name, failure) => {
    window.__quorvant = { invoke: () => Promise.reject(failure), listen: vi.fn() };
    await expect(invoke('x')).rejects.toBe(failure);
  });

  it('turns a bridge that throws into a rejection', async () => {
    window.__quorvant = {
      invoke: () => {
        throw new Error('bridge gone');
      },
      listen: vi.fn()
    };
    await expect(invoke('x')).rejects.toThrow('bridge gone');
  });
});

describe('listen', () => {
  it.each([
    ['a function', (stop: () => void) => stop],
    ['a promise of a function', (stop: () => void) => Promise.resolve(stop)]
  ])('hands back the unsubscribe the shell gives as %s', async (_name, wrap) => {
    const stop = vi.fn();
    window.__quorvant = { invoke: vi.fn(), listen: vi.fn().mockImplementation(() => wrap(stop)) };
    const cb = vi.fn();
    const unlisten = await listen('file-changed', cb);
    expect(window.__quorvant.listen).toHaveBeenCalledWith('file-changed', cb);
    unlisten();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('rejects outside the shell', async () => {
    await expect(listen('x', () => {})).rejects.toBeInstanceOf(ShellUnavailableError);
  });
});
