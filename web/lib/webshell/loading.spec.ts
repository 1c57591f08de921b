import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { isLoading, withLoading } from './loading';

describe('isLoading', () => {
  beforeEach(() => isLoading.hide());

  it.each([
    ['show without text', () => isLoading.show(), { show: true, text: '' }],
    ['show with text', () => isLoading.show('保存中...'), { show: true, text: '保存中...' }],
    ['update while hidden shows the overlay', () => isLoading.update('上传中'), { show: true, text: '上传中' }],
    ['set(false) clears the text by default', () => isLoading.set(false), { show: false, text: '' }],
    ['set(true, text)', () => isLoading.set(true, '加载中'), { show: true, text: '加载中' }]
  ])('%s', (_name, act, expected) => {
    act();
    expect(get(isLoading)).toEqual(expected);
  });

  it('starts hidden with an empty text', () => {
    expect(get(isLoading)).toEqual({ show: false, text: '' });
  });

  it('one hide ends every earlier show and resets the text', () => {
    isLoading.show('a');
    isLoading.show('b');
    isLoading.update('c');
    isLoading.hide();
    expect(get(isLoading)).toEqual({ show: false, text: '' });
  });
});

describe('withLoading', () => {
  beforeEach(() => isLoading.hide());

  it('keeps the overlay up until the last of several overlapping calls ends, whatever the order', async () => {
    const gates = [0, 1, 2].map(() => {
      let resolve!: () => void;
      const promise = new Promise<void>((r) => (resolve = r));
      return { promise, resolve };
    });
    const calls = gates.map((g, i) => withLoading(() => g.promise.then(() => i), '加载' + i));
    for (const i of [2, 0]) {
      gates[i].resolve();
      await calls[i];
      expect(get(isLoading).show).toBe(true);
    }
    gates[1].resolve();
    expect(await Promise.all(calls)).toEqual([0, 1, 2]);
    expect(get(isLoading)).toEqual({ show: false, text: '' });
  });

  it('takes the overlay down and passes the failure on when the work throws', async () => {
    await expect(withLoading(() => Promise.reject(new Error('坏了')))).rejects.toThrow('坏了');
    await expect(withLoading(() => { throw new Error('同步'); })).rejects.toThrow('同步');
    expect(get(isLoading).show).toBe(false);
  });
});
