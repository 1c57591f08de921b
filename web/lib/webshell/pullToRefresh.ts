// The decisions of the pull-to-refresh container, kept free of the DOM and of
// timers so every gesture can be checked as data.

export const REFRESH_THRESHOLD = 110;
export const MAX_PULL = 125;
export const LOAD_MORE_THRESHOLD = 5;
export const BOTTOM_MARGIN = 20;
export const LOAD_MORE_DEBOUNCE_MS = 300;
export const RESET_AFTER_REFRESH_MS = 1000;
export const RESET_AFTER_LOADING_MS = 200;
export const RESET_AFTER_LOAD_MORE_MS = 500;
/** Where the refresh indicator rests (and settles while a reload runs). */
export const INDICATOR_REST = 60;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function isAtTop(m: ScrollMetrics): boolean {
  return m.scrollTop === 0;
}

export function isAtBottom(m: ScrollMetrics): boolean {
  return m.scrollHeight <= m.clientHeight || m.scrollHeight - m.scrollTop - m.clientHeight <= BOTTOM_MARGIN;
}

/** What the container knows when an event arrives. */
export interface PullContext {
  atTop: boolean;
  atBottom: boolean;
  isLoading: boolean;
  isLoadingMore: boolean;
}

/** Targets of the animated values; the component's springs move toward them. */
export interface PullTargets {
  currentPull: number;
  indicatorPosition: number;
  currentPullUp: number;
  rotation: number;
}

export interface PullState {
  startX: number;
  startY: number;
  pullingDown: boolean;
  draggingUp: boolean;
  pullUpDistance: number;
  showPullUpIndicator: boolean;
  targets: PullTargets;
}

export function initialPullState(): PullState {
  return {
    startX: 0,
    startY: 0,
    pullingDown: false,
    draggingUp: false,
    pullUpDistance: 0,
    showPullUpIndicator: false,
    targets: { currentPull: 0, indicatorPosition: 0, currentPullUp: 0, rotation: 0 }
  };
}

export function gestureStart(state: PullState, x: number, y: number): PullState {
  return { ...state, startX: x, startY: y, pullingDown: false, draggingUp: false };
}

export interface MoveResult {
  state: PullState;
  /** Whether the event was mostly horizontal and left alone. */
  ignored: boolean;
  /** Cancel the event's default action and fix the body while pulling. */
  cancel: boolean;
}

export function gestureMove(state: PullState, ctx: PullContext, x: number, y: number): MoveResult {
  const dy = y - state.startY;
  const dx = Math.abs(x - state.startX);
  const ady = Math.abs(dy);
  if (dx > 2.5 * ady) return { state, ignored: true, cancel: false };

  const cancel = ady > 5 && ady > 0.3 * dx && ((ctx.atTop && dy > 0) || (ctx.atBottom && dy < 0));

  if (ctx.atTop && !ctx.isLoading && dy > 0) {
    const pull = Math.min(dy * 0.5, MAX_PULL);
    return {
      ignored: false,
      cancel,
      state: {
        ...state,
        pullingDown: true,
        targets: {
          ...state.targets,
          currentPull: pull,
          indicatorPosition: pull,
          rotation: (pull / MAX_PULL) * 360,
          currentPullUp: 0
        }
      }
    };
  }
  if (ctx.atBottom && dy < 0 && !ctx.isLoadingMore) {
    const distance = Math.min(ady * 5, MAX_PULL);
    return {
      ignored: false,
      cancel,
      state: {
        ...state,
        draggingUp: true,
        pullUpDistance: distance,
        showPullUpIndicator: true,
        targets: { ...state.targets, currentPullUp: -distance, currentPull: 0 }
      }
    };
  }
  if (!state.pullingDown && !state.draggingUp) {
    return {
      ignored: false,
      cancel,
      state: { ...state, targets: { ...state.targets, currentPull: 0, currentPullUp: 0 } }
    };
  }
  return { state, ignored: false, cancel };
}

export function resetPull(state: PullState): PullState {
  return {
    ...state,
    pullingDown: false,
    targets: { ...state.targets, currentPull: 0, indicatorPosition: 0, rotation: 0 }
  };
}

export function resetPullUp(state: PullState): PullState {
  return {
    ...state,
    draggingUp: false,
    pullUpDistance: 0,
    showPullUpIndicator: false,
    targets: { ...state.targets, currentPullUp: 0 }
  };
}

export interface ReleaseResult {
  state: PullState;
  refresh: boolean;
  loadMore: boolean;
}

/**
 * The end of a gesture. `displayedPull` is the pull as currently shown (the spring's
 * value, which lags its target). Load-more here does not look at hasMore: a
 * deliberate pull always asks.
 */
export function gestureRelease(state: PullState, ctx: PullContext, displayedPull: number): ReleaseResult {
  let next = state;
  const refresh = displayedPull >= REFRESH_THRESHOLD && state.pullingDown && !ctx.isLoading;
  if (refresh) {
    next = {
      ...next,
      targets: { ...next.targets, currentPull: REFRESH_THRESHOLD, indicatorPosition: INDICATOR_REST }
    };
  } else {
    next = resetPull(next);
  }

  const loadMore = state.pullUpDistance >= LOAD_MORE_THRESHOLD && state.draggingUp && !ctx.isLoadingMore;
  if (loadMore) {
    next = {
      ...next,
      showPullUpIndicator: true,
      targets: { ...next.targets, currentPullUp: -LOAD_MORE_THRESHOLD }
    };
  } else {
    next = resetPullUp(next);
  }
  return { state: next, refresh, loadMore };
}

/** A wheel turn over the list: down at the bottom asks for the next page (debounced). */
export function wheelWantsMore(ctx: PullContext, deltaY: number): boolean {
  return ctx.atBottom && deltaY > 0 && !ctx.isLoadingMore;
}

/** Scrolling to the end while dragging up asks for the next page (debounced). */
export function scrollWantsMore(ctx: PullContext, state: PullState): boolean {
  return ctx.atBottom && !ctx.isLoadingMore && state.draggingUp;
}

/** Whether the debounced load-more, once its timer is set, may be started. */
export function debouncedLoadAllowed(isLoadingMore: boolean, hasMore: boolean): boolean {
  return !isLoadingMore && hasMore;
}

export function refreshText(isLoading: boolean, currentPull: number): string {
  if (isLoading) return '刷新中...';
  return currentPull > REFRESH_THRESHOLD ? '释放刷新' : '下拉刷新';
}

export function refreshIndicatorTop(isLoading: boolean, currentPull: number): number {
  return isLoading ? 10 : Math.max(INDICATOR_REST, INDICATOR_REST + currentPull / 2);
}

export function loadMoreText(
  isLoadingMore: boolean,
  hasMore: boolean,
  draggingUp: boolean,
  pullUpDistance: number
): string {
  if (isLoadingMore) return '正在加载...';
  if (!hasMore) return '没有更多数据';
  if (draggingUp && pullUpDistance > LOAD_MORE_THRESHOLD) return '释放加载更多';
  return '上拉加载更多';
}

export function loadMoreVisible(
  showPullUpIndicator: boolean,
  isLoadingMore: boolean,
  draggingUp: boolean,
  pullUpDistance: number
): boolean {
  return showPullUpIndicator || isLoadingMore || (draggingUp && pullUpDistance > 0);
}

export function loadMoreLift(draggingUp: boolean, pullUpDistance: number): number {
  return draggingUp ? Math.min(pullUpDistance * 1.5, 50) : 0;
}
