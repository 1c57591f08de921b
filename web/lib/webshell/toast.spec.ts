import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { toast as ToastStore } from './toast';

let toast: typeof ToastStore;

describe('toast', () => {
  // A fresh store per case, so ids start from the clock again.
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    vi.resetModules();
    ({ toast } = await import('./toast'));
  });
  afterEach(() => {
    toast.clear();
    vi.useRealTimers();
  });

  it('defaults to a success message that lives 3000 ms', () => {
    toast.show('保存成功');
    expect(get(toast)).toEqual([{ id: Date.now(), message: '保存成功', type: 'success' }]);
    vi.advanceTimersByTime(2999);
    expect(get(toast)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(get(toast)).toEqual([]);
  });

  it('gives distinct ids to messages created in the same millisecond, each removed after its own duration', () => {
    toast.show('a', 'success', 1000);
    toast.show('b', 'success', 2000);
    const [a, b] = get(toast);
    expect(a.id).toBe(Date.now());
    expect(b.id).not.toBe(a.id);
    vi.advanceTimersByTime(1000);
    expect(get(toast).map((t) => t.message)).toEqual(['b']);
    vi.advanceTimersByTime(1000);
    expect(get(toast)).toEqual([]);
  });

  it('keeps a ten-second message while a later error goes after three', () => {
    toast.show('long', 'success', 10_000);
    vi.advanceTimersByTime(500);
    toast.error('出错了');
    expect(get(toast).map((t) => [t.message, t.type])).toEqual([
      ['long', 'success'],
      ['出错了', 'error']
    ]);
    vi.advanceTimersByTime(3000);
    expect(get(toast).map((t) => t.message)).toEqual(['long']);
    vi.advanceTimersByTime(6499);
    expect(get(toast)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(get(toast)).toEqual([]);
  });

  it('removes only its own message even when an identical text is shown again', () => {
    toast.show('same', 'success', 1000);
    vi.advanceTimersByTime(500);
    toast.show('same', 'success', 1000);
    vi.advanceTimersByTime(500);
    expect(get(toast)).toHaveLength(1);
    expect(get(toast)[0].id).toBe(Date.now() - 500);
  });

  it('clear empties the list at once and later removals change nothing', () => {
    toast.show('x', 'success', 1000);
    toast.error('y');
    toast.clear();
    expect(get(toast)).toEqual([]);
    toast.show('z', 'success', 5000);
    vi.advanceTimersByTime(3000);
    expect(get(toast).map((t) => t.message)).toEqual(['z']);
  });

  it('keeps creation order and replaces the whole list on every change', () => {
    const seen: unknown[] = [];
    const stop = toast.subscribe((list) => seen.push(list));
    toast.show('1');
    toast.show('2', 'warning');
    stop();
    expect(seen).toHaveLength(3);
    expect(seen[1]).not.toBe(seen[2]);
    expect((seen[2] as { message: string; type: string }[]).map((t) => [t.message, t.type])).toEqual([
      ['1', 'success'],
      ['2', 'warning']
    ]);
  });
});
