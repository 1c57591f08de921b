import { describe, expect, it, vi } from 'vitest';
import { pointerDrag, within } from './pointerDrag';

const pointer = (type: string, id: number, x: number, y: number) =>
  Object.assign(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }), { pointerId: id }) as PointerEvent;

describe('pointerDrag', () => {
  it('follows only the pointer that pressed, until its release or cancel', () => {
    const move = vi.fn();
    const end = vi.fn();
    const drag = pointerDrag({ start: () => 'from', move, end });
    const el = document.createElement('div');
    el.addEventListener('pointerdown', (e) => drag.press(e as PointerEvent));
    for (const [type, handler] of Object.entries(drag.follow)) el.addEventListener(type.slice(2), (e) => handler(e as PointerEvent));

    const press = pointer('pointerdown', 1, 10, 20);
    el.dispatchEvent(press);
    expect([drag.active, press.defaultPrevented]).toEqual([true, true]);
    el.dispatchEvent(pointer('pointermove', 2, 99, 99));
    el.dispatchEvent(pointer('pointerup', 2, 99, 99));
    el.dispatchEvent(pointer('pointercancel', 2, 99, 99));
    el.dispatchEvent(pointer('pointermove', 1, 13, 16));
    el.dispatchEvent(pointer('pointerup', 1, 15, 25));
    el.dispatchEvent(pointer('pointermove', 1, 50, 50));
    expect(move.mock.calls).toEqual([[{ dx: 3, dy: -4 }, 'from']]);
    expect(end.mock.calls).toEqual([[{ dx: 5, dy: 5 }, 'from']]);
    expect(drag.active).toBe(false);

    el.dispatchEvent(pointer('pointerdown', 3, 0, 0));
    el.dispatchEvent(pointer('pointercancel', 3, 7, 7));
    expect(end.mock.calls[1]).toEqual([null, 'from']);
    expect(drag.active).toBe(false);
  });

  it('keeps a moved point inside its bounds, a bound below 0 holding it at 0', () => {
    const cases = [
      { from: { x: 10, y: 10 }, t: { dx: 5, dy: -5 }, max: [100, 100], at: { x: 15, y: 5 } },
      { from: { x: 10, y: 10 }, t: { dx: -50, dy: 200 }, max: [100, 100], at: { x: 0, y: 100 } },
      { from: { x: 10, y: 10 }, t: { dx: 5, dy: 5 }, max: [-20, -1], at: { x: 0, y: 0 } },
    ];
    for (const c of cases) expect(within(c.from, c.t, c.max[0], c.max[1])).toEqual(c.at);
  });
});
