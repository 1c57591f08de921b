// A sheet widget dragged by one pointer, from its press to its release. The press
// captures the pointer, so the pressed element gets its moves even off itself; spread
// `follow` on the element that listens for them (the pressed one or a parent).

export interface Travel {
  dx: number;
  dy: number;
}

export interface DragHandlers<S, A> {
  // At the press: what the drag starts from, handed to the others.
  start: (e: PointerEvent, arg: A) => S;
  move: (travel: Travel, from: S) => void;
  // At the release, with the travel since the press; at a cancel, with null.
  end?: (travel: Travel | null, from: S) => void;
}

export function pointerDrag<S, A = void>(handlers: DragHandlers<S, A>) {
  let press: { id: number; x: number; y: number; from: S } | null = null;
  const travel = (e: PointerEvent, p: { x: number; y: number }) => ({ dx: e.clientX - p.x, dy: e.clientY - p.y });
  // The press, when `e` is its pointer's; the drag ends with `ending`.
  const own = (e: PointerEvent, ending = false) => {
    const p = press && e.pointerId === press.id ? press : null;
    if (p && ending) press = null;
    return p;
  };
  return {
    get active() {
      return press !== null;
    },
    press(e: PointerEvent, arg: A) {
      press = { id: e.pointerId, x: e.clientX, y: e.clientY, from: handlers.start(e, arg) };
      (e.currentTarget as Element | null)?.setPointerCapture?.(e.pointerId);
      e.preventDefault();
    },
    follow: {
      onpointermove(e: PointerEvent) {
        const p = own(e);
        if (p) handlers.move(travel(e, p), p.from);
      },
      onpointerup(e: PointerEvent) {
        const p = own(e, true);
        if (p) handlers.end?.(travel(e, p), p.from);
      },
      onpointercancel(e: PointerEvent) {
        const p = own(e, true);
        if (p) handlers.end?.(null, p.from);
      },
    },
  };
}

// `from` moved by the travel and kept inside [0, maxX] × [0, maxY]; a bound below 0 is 0.
export function within(from: { x: number; y: number }, t: Travel, maxX: number, maxY: number) {
  return {
    x: Math.min(Math.max(0, maxX), Math.max(0, from.x + t.dx)),
    y: Math.min(Math.max(0, maxY), Math.max(0, from.y + t.dy)),
  };
}
