import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import PullToRefresh from './PullToRefresh.svelte';

// jsdom lays nothing out: every list is "shorter than its container", so it is at
// the top and at the bottom at once.
function setup(props: Record<string, unknown> = {}) {
  const onRefresh = vi.fn();
  const onLoadMore = vi.fn();
  const c = mount(PullToRefresh, { target: document.body, props: { onRefresh, onLoadMore, ...props } });
  flushSync();
  const scroller = document.querySelector<HTMLElement>('[data-testid="pull-scroller"]')!;
  const wheel = (deltaY: number) => {
    const e = new WheelEvent('wheel', { deltaY, cancelable: true, bubbles: true });
    scroller.dispatchEvent(e);
    return e;
  };
  return { c, onRefresh, onLoadMore, scroller, wheel };
}

const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)!.textContent!.replace(/\s+/g, '');

describe('PullToRefresh', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for the next page once, 300 ms after the last of a burst of downward wheel turns', () => {
    const { c, onLoadMore, wheel } = setup();
    const first = wheel(40);
    expect(first.defaultPrevented).toBe(true);
    vi.advanceTimersByTime(200);
    wheel(40);
    wheel(40);
    vi.advanceTimersByTime(299);
    expect(onLoadMore).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    expect(wheel(-40).defaultPrevented).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    unmount(c);
  });

  it.each([
    ['no more pages', { hasMore: false }],
    ['a page is loading', { isLoadingMore: true }]
  ])('does not ask on the wheel when %s', (_n, props) => {
    const { c, onLoadMore, wheel } = setup(props);
    wheel(40);
    vi.advanceTimersByTime(1000);
    expect(onLoadMore).not.toHaveBeenCalled();
    unmount(c);
  });

  it('the load-more indicator takes clicks while transparent, but not while a page loads', () => {
    const { c, onLoadMore } = setup();
    const indicator = document.querySelector<HTMLElement>('[data-testid="load-more-indicator"]')!;
    expect(indicator.style.opacity).toBe('0');
    indicator.click();
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    unmount(c);
    const second = setup({ isLoadingMore: true });
    document.querySelector<HTMLElement>('[data-testid="load-more-indicator"]')!.click();
    expect(second.onLoadMore).not.toHaveBeenCalled();
    expect(text('load-more-indicator')).toBe('正在加载...');
    unmount(second.c);
  });

  it('shows the reload state: 10 px from the top, spinning, 刷新中...', () => {
    const { c } = setup({ isLoading: true });
    const indicator = document.querySelector<HTMLElement>('[data-testid="refresh-indicator"]')!;
    expect(indicator.style.top).toBe('10px');
    expect(indicator.style.opacity).toBe('1');
    expect(indicator.querySelector('img')!.classList.contains('animate-spin')).toBe(true);
    expect(text('refresh-indicator')).toBe('刷新中...');
    unmount(c);
  });

  it('a mouse pull past the threshold refreshes once and fixes the body only while pulling', async () => {
    const { c, onRefresh, scroller } = setup();
    scroller.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: 100, clientY: 100, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 100, clientY: 400, bubbles: true, cancelable: true }));
    expect(document.body.classList.contains('pull-refresh-active')).toBe(true);
    // Let the springs reach the pull (capped at 125 px).
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    const region = document.querySelector<HTMLElement>('[role="region"]')!;
    expect(region.getAttribute('aria-label')).toBe('可滚动内容区域');
    expect(parseFloat(region.style.transform.replace('translateY(', ''))).toBeCloseTo(125, 0);
    expect(text('refresh-indicator')).toBe('释放刷新');
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    expect(document.body.classList.contains('pull-refresh-active')).toBe(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    flushSync();
    expect(parseFloat(region.style.transform.replace('translateY(', ''))).toBeCloseTo(0, 0);
    unmount(c);
  });

  it('a short mouse pull snaps back without refreshing', async () => {
    const { c, onRefresh, scroller } = setup();
    scroller.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: 100, clientY: 100, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 100, clientY: 300, bubbles: true, cancelable: true }));
    await vi.advanceTimersByTimeAsync(3000);
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(3000);
    expect(onRefresh).not.toHaveBeenCalled();
    unmount(c);
  });

  it('unmounting clears its timers and the body class', () => {
    const { c, onLoadMore, wheel, scroller } = setup();
    wheel(40);
    scroller.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: 0, clientY: 0, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 0, clientY: 200, bubbles: true, cancelable: true }));
    unmount(c);
    vi.advanceTimersByTime(1000);
    expect(onLoadMore).not.toHaveBeenCalled();
    expect(document.body.classList.contains('pull-refresh-active')).toBe(false);
  });
});
