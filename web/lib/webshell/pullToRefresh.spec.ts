import { describe, expect, it } from 'vitest';
import { gestureMove, gestureRelease, gestureStart, initialPullState, isAtBottom, isAtTop, loadMoreLift, loadMoreText, loadMoreVisible, refreshIndicatorTop, refreshText, scrollWantsMore, wheelWantsMore, type PullContext } from './pullToRefresh';

const ctx = (over: Partial<PullContext> = {}): PullContext => ({
  atTop: false,
  atBottom: false,
  isLoading: false,
  isLoadingMore: false,
  ...over
});
const TOP = { atTop: true };
const BOTTOM = { atBottom: true };

interface Gesture {
  name: string;
  ctx: PullContext;
  /** Pointer positions after the press at (100, 300); cancel is whether any move cancelled. */
  moves: [number, number][];
  /** The pull as displayed at release; by default the spring has reached its target. */
  displayed?: number;
  cancel: boolean;
  /** currentPull and currentPullUp targets just before release. */
  pull: number;
  pullUp: number;
  refresh: boolean;
  loadMore: boolean;
}

const gestures: Gesture[] = [
  { name: 'pulling 200 px down from the top moves the list by 100 px and snaps back', ctx: ctx(TOP), moves: [[100, 500]], cancel: true, pull: 100, pullUp: 0, refresh: false, loadMore: false },
  { name: 'pulling 300 px down stops at 125 px and releasing refreshes', ctx: ctx(TOP), moves: [[100, 400], [100, 600]], cancel: true, pull: 125, pullUp: 0, refresh: true, loadMore: false },
  { name: 'exactly 220 px down reaches the 110 px threshold', ctx: ctx(TOP), moves: [[100, 520]], cancel: true, pull: 110, pullUp: 0, refresh: true, loadMore: false },
  { name: 'released before the displayed pull reached 110 px, nothing refreshes', ctx: ctx(TOP), moves: [[100, 600]], displayed: 80, cancel: true, pull: 125, pullUp: 0, refresh: false, loadMore: false },
  { name: 'during a reload a pull is cancelled but does not move the list', ctx: ctx({ ...TOP, isLoading: true }), moves: [[100, 600]], cancel: true, pull: 0, pullUp: 0, refresh: false, loadMore: false },
  { name: 'a mostly horizontal drag neither pulls nor cancels', ctx: ctx({ ...TOP, ...BOTTOM }), moves: [[300, 370]], cancel: false, pull: 0, pullUp: 0, refresh: false, loadMore: false },
  { name: 'a drag of 5 px pulls a little without cancelling', ctx: ctx(TOP), moves: [[100, 305]], cancel: false, pull: 2.5, pullUp: 0, refresh: false, loadMore: false },
  { name: 'pulling down in the middle of the list does nothing', ctx: ctx(), moves: [[100, 600]], cancel: false, pull: 0, pullUp: 0, refresh: false, loadMore: false },
  { name: 'dragging up 2 px at the bottom (distance 10) asks for more', ctx: ctx(BOTTOM), moves: [[100, 298]], cancel: false, pull: 0, pullUp: -10, refresh: false, loadMore: true },
  { name: 'dragging up 0.5 px at the bottom (distance 2.5) does not', ctx: ctx(BOTTOM), moves: [[100, 299.5]], cancel: false, pull: 0, pullUp: -2.5, refresh: false, loadMore: false },
  { name: 'dragging up far at the bottom is capped at 125', ctx: ctx(BOTTOM), moves: [[100, 200]], cancel: true, pull: 0, pullUp: -125, refresh: false, loadMore: true },
  { name: 'dragging up while a page loads does nothing', ctx: ctx({ ...BOTTOM, isLoadingMore: true }), moves: [[100, 200]], cancel: true, pull: 0, pullUp: 0, refresh: false, loadMore: false },
  { name: 'dragging up at the top does nothing', ctx: ctx(TOP), moves: [[100, 200]], cancel: false, pull: 0, pullUp: 0, refresh: false, loadMore: false },
  { name: 'a short list pulls down from the top', ctx: ctx({ ...TOP, ...BOTTOM }), moves: [[100, 600]], cancel: true, pull: 125, pullUp: 0, refresh: true, loadMore: false },
  { name: 'down then back up keeps the pull-down gesture', ctx: ctx(TOP), moves: [[100, 600], [100, 300]], cancel: true, pull: 125, pullUp: 0, refresh: true, loadMore: false }
];

describe('pull-to-refresh gestures', () => {
  it.each(gestures)('$name', (g) => {
    let state = gestureStart(initialPullState(), 100, 300);
    let cancel = false;
    let beforeRelease = state;
    for (const [x, y] of g.moves) {
      const r = gestureMove(state, g.ctx, x, y);
      cancel ||= r.cancel;
      state = r.state;
      beforeRelease = state;
    }
    const released = gestureRelease(state, g.ctx, g.displayed ?? state.targets.currentPull);
    expect({ cancel, refresh: released.refresh, loadMore: released.loadMore }).toEqual({
      cancel: g.cancel,
      refresh: g.refresh,
      loadMore: g.loadMore
    });
    // After release: a refresh holds the list at 110 px, anything else snaps back.
    expect(released.state.targets.currentPull).toBe(g.refresh ? 110 : 0);
    expect(released.state.targets.currentPullUp).toBe(g.loadMore ? -5 : 0);
    // While moving: how far the list followed the pointer.
    expect([beforeRelease.targets.currentPull, beforeRelease.targets.currentPullUp]).toEqual([g.pull, g.pullUp]);
  });

  it('caps the pull-up distance at 125 and follows the rotation to 360°', () => {
    let s = gestureStart(initialPullState(), 0, 300);
    s = gestureMove(s, ctx(BOTTOM), 0, 200).state;
    expect([s.pullUpDistance, s.targets.currentPullUp, s.showPullUpIndicator]).toEqual([125, -125, true]);
    s = gestureMove(gestureStart(s, 0, 0), ctx(TOP), 0, 125).state;
    expect(s.targets.rotation).toBeCloseTo((62.5 / 125) * 360, 6);
  });

  it('a new gesture clears the flags of the last one', () => {
    let s = gestureMove(gestureStart(initialPullState(), 0, 0), ctx(TOP), 0, 100).state;
    expect(s.pullingDown).toBe(true);
    s = gestureStart(s, 5, 5);
    expect([s.pullingDown, s.draggingUp, s.startX, s.startY]).toEqual([false, false, 5, 5]);
  });
});

describe('pull-to-refresh position tests', () => {
  it.each([
    [{ scrollTop: 0, scrollHeight: 300, clientHeight: 500 }, true, true],
    [{ scrollTop: 0, scrollHeight: 1000, clientHeight: 500 }, true, false],
    [{ scrollTop: 480, scrollHeight: 1000, clientHeight: 500 }, false, true],
    [{ scrollTop: 479, scrollHeight: 1000, clientHeight: 500 }, false, false],
    [{ scrollTop: 1, scrollHeight: 1000, clientHeight: 500 }, false, false]
  ])('%j: top %s, bottom %s', (m, top, bottom) => {
    expect([isAtTop(m), isAtBottom(m)]).toEqual([top, bottom]);
  });
});

describe('pull-to-refresh wheel and scroll', () => {
  it.each([
    ['down at the bottom', ctx(BOTTOM), 40, true],
    ['up at the bottom', ctx(BOTTOM), -40, false],
    ['down in the middle', ctx(), 40, false],
    ['down at the bottom while a page loads', ctx({ ...BOTTOM, isLoadingMore: true }), 40, false]
  ])('wheel %s', (_n, c, deltaY, wants) => {
    expect(wheelWantsMore(c, deltaY)).toBe(wants);
  });

  it('scrolling to the end asks for more only while dragging up', () => {
    const dragging = { ...initialPullState(), draggingUp: true };
    expect(scrollWantsMore(ctx(BOTTOM), dragging)).toBe(true);
    expect(scrollWantsMore(ctx(BOTTOM), initialPullState())).toBe(false);
    expect(scrollWantsMore(ctx({ ...BOTTOM, isLoadingMore: true }), dragging)).toBe(false);
  });
});

describe('pull-to-refresh indicators', () => {
  it.each([
    [true, 0, '刷新中...', 10],
    [false, 0, '下拉刷新', 60],
    [false, 110, '下拉刷新', 115],
    [false, 111, '释放刷新', 115.5],
    [true, 125, '刷新中...', 10]
  ])('refresh: loading %s, pull %s → %s at %s px', (loading, pull, text, top) => {
    expect(refreshText(loading, pull)).toBe(text);
    expect(refreshIndicatorTop(loading, pull)).toBe(top);
  });

  it.each([
    [true, false, false, 0, '正在加载...'],
    [false, false, true, 50, '没有更多数据'],
    [false, true, true, 6, '释放加载更多'],
    [false, true, true, 5, '上拉加载更多'],
    [false, true, false, 50, '上拉加载更多']
  ])('load more: loading %s, hasMore %s, dragging %s, distance %s → %s', (loading, hasMore, dragging, distance, text) => {
    expect(loadMoreText(loading, hasMore, dragging, distance)).toBe(text);
  });

  it('shows and lifts the load-more indicator while dragging up', () => {
    expect(loadMoreVisible(false, false, false, 0)).toBe(false);
    expect(loadMoreVisible(true, false, false, 0)).toBe(true);
    expect(loadMoreVisible(false, true, false, 0)).toBe(true);
    expect(loadMoreVisible(false, false, true, 1)).toBe(true);
    expect([loadMoreLift(true, 20), loadMoreLift(true, 125), loadMoreLift(false, 125)]).toEqual([30, 50, 0]);
  });
});
