import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce } from './debounce';

describe('debounce', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs once, wait ms after the last call of a burst, with its arguments and receiver', () => {
    const calls: [unknown, unknown[]][] = [];
    const target = {
      name: 'list',
      run: debounce(function (this: { name: string }, ...args: unknown[]) {
        calls.push([this.name, args]);
      }, 300)
    };
    target.run(1);
    vi.advanceTimersByTime(100);
    target.run(2);
    vi.advanceTimersByTime(100);
    target.run(3, 'x');
    vi.advanceTimersByTime(299);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([['list', [3, 'x']]]);
  });

  it('runs again for a later burst', () => {
    const fn = vi.fn();
    const d = debounce(fn, 50);
    d('a');
    vi.advanceTimersByTime(50);
    d('b');
    vi.advanceTimersByTime(50);
    expect(fn.mock.calls).toEqual([['a'], ['b']]);
  });
});
