import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LoadingOverlay from './LoadingOverlay.svelte';
import ToastHost from './ToastHost.svelte';
import { isLoading } from './loading';
import { toast } from './toast';

describe('ToastHost', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toast.clear();
  });
  afterEach(() => {
    toast.clear();
    vi.useRealTimers();
  });

  it('shows each message as an alert, red for errors and green otherwise, keyed by id', () => {
    const c = mount(ToastHost, { target: document.body });
    toast.show('已保存');
    toast.error('保存失败');
    toast.show('提示', 'info', 5000);
    flushSync();
    const alerts = () => [...document.querySelectorAll<HTMLElement>('[role="alert"]')];
    expect(alerts().map((a) => a.textContent!.trim())).toEqual(['已保存', '保存失败', '提示']);
    expect(alerts().map((a) => a.className.match(/bg-\[#(\w+)\]/)![1])).toEqual(['22C55E', 'EF4444', '22C55E']);
    const third = alerts()[2];
    vi.advanceTimersByTime(3000);
    flushSync();
    expect(alerts()).toEqual([third]);
    vi.advanceTimersByTime(2000);
    flushSync();
    expect(alerts()).toEqual([]);
    unmount(c);
  });
});

describe('LoadingOverlay', () => {
  afterEach(() => isLoading.hide());

  it('renders nothing while hidden and swallows clicks aimed at the page while shown', () => {
    const pageButton = document.createElement('button');
    const clicked = vi.fn();
    pageButton.addEventListener('click', clicked);
    document.body.prepend(pageButton);
    const c = mount(LoadingOverlay, { target: document.body });
    expect(document.querySelector('[data-testid="loading-overlay"]')).toBeNull();

    isLoading.show('上传中...');
    flushSync();
    const overlay = document.querySelector<HTMLElement>('[data-testid="loading-overlay"]')!;
    expect(overlay.className).toContain('z-[9999]');
    expect(overlay.textContent!.trim()).toBe('上传中...');
    // It covers the whole window; what the pointer hits there is the overlay (checked
    // with real hit-testing in the browser tests).
    expect(overlay.className).toContain('fixed inset-0');
    overlay.click();
    expect(clicked).not.toHaveBeenCalled();

    isLoading.update('');
    flushSync();
    expect(document.querySelector('[data-testid="loading-overlay"] p')).toBeNull();
    isLoading.hide();
    flushSync();
    expect(document.querySelector('[data-testid="loading-overlay"]')).toBeNull();
    unmount(c);
  });
});
