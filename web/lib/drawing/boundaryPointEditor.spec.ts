import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeDialog, dialogStore, resetMapStoresForProject } from '../map/stores';
import { toast } from '../webshell/toast';
import { type BoundaryMarkEdit, BoundaryPointEditor } from './boundaryPointEditor';
import { type BoundaryPoint, generateBoundaryPoints, metresBetween } from './boundaryPoints';
import { FakeDrawHost, pointer } from './testing/fakeDrawHost';
import { at, polygonAt, rectangle } from './testing/metres';

// J1 north-west (0,150), J2 north-east (200,150), J3 south-east (200,0), J4 south-west (0,0).
const parcel = polygonAt(rectangle(200, 150));
const numbers = (points: BoundaryPoint[]) => points.map((p) => `${p.properties.markNumber}:${p.properties.id}`);

let host: FakeDrawHost;
let editor: BoundaryPointEditor;

function editing(points = generateBoundaryPoints(parcel)) {
  editor.setBoundaryPoints(points);
  editor.startEditMode();
  host.commits = [];
}

// Pointer input at a place given in metres, optionally nudged by pixels.
function send(type: string, metres: number[], options: { dx?: number; pointerType?: string } = {}) {
  const { x, y } = host.map!.pixel(metres);
  host.map!.canvas.dispatchEvent(pointer(type, x + (options.dx ?? 0), y, options.pointerType));
}
const press = (m: number[], o?: { dx?: number; pointerType?: string }) => send('pointerdown', m, o);
const move = (m: number[], o?: { dx?: number; pointerType?: string }) => send('pointermove', m, o);
const release = (m: number[], o?: { dx?: number; pointerType?: string }) => send('pointerup', m, o);

function drag(from: number[], path: number[][], pointerType = 'mouse') {
  press(from, { pointerType });
  for (const m of path) move(m, { pointerType });
  release(path.at(-1)!, { pointerType });
}

const markDialog = () => get(dialogStore).boundaryMark;

function closeWith(edit: BoundaryMarkEdit | null) {
  if (edit) dialogStore.update((d) => ({ ...d, boundaryMark: { ...d.boundaryMark, data: edit } }));
  closeDialog('boundaryMark');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(10_000);
  resetMapStoresForProject();
  host = new FakeDrawHost(parcel);
  editor = new BoundaryPointEditor(() => host);
});

afterEach(() => {
  editor.cleanup();
  vi.useRealTimers();
});

describe('the working list', () => {
  it('setBoundaryPoints commits the points silently after the polygon', () => {
    editor.setBoundaryPoints(generateBoundaryPoints(parcel));
    expect(host.commits.map((c) => c.notify)).toEqual([false]);
    expect(host.features).toHaveLength(5);
  });

  it('start and stop report a second call and leave the map unlocked', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    editor.startEditMode();
    editor.startEditMode();
    editor.stopEditMode();
    editor.stopEditMode();
    expect(log.mock.calls.map((c) => c[0])).toEqual(['startEditMode: 已经在编辑模式', 'stopEditMode: 不在编辑模式']);
    expect(host.locked).toBe(false);
  });

  it.each([
    ['on a point', [200, 0], 'J3'],
    ['7 px from a point', [203.5, 0], 'J3'],
    ['20 px from every point', [190, 0], null],
  ])('getNearestPoint %s', (_name, metres, expected) => {
    editor.setBoundaryPoints(generateBoundaryPoints(parcel));
    expect(editor.getNearestPoint(at(metres))?.properties.markNumber ?? null).toBe(expected);
  });

  it('getNearestPoint finds nothing in an empty list', () => expect(editor.getNearestPoint(at([0, 0]))).toBeNull());

  it('goes on from the copies another part committed (the marker table)', () => {
    editing();
    const copies = structuredClone(host.getBoundaryFeature()).map((p) => ({ ...p, properties: { ...p.properties, lineType: 'wall' } }));
    host.features = [parcel, ...copies];
    drag([200, 0], [[0, 30]]);
    expect(host.notified().at(-1)!.points.every((p) => p.properties.lineType === 'wall')).toBe(true);
  });
});

describe('dragging with the mouse', () => {
  it('moves the point along the outline, and past J4 swaps J3 and J4', () => {
    editing();
    press([200, 0]);
    expect([host.locked, host.map!.canvas.style.cursor]).toEqual([true, 'grab']);
    // Off the outline: the point stays on the south side.
    move([100, -20]);
    const moving = host.commits.at(-1)!;
    expect(moving.notify).toBe(false);
    expect(metresBetween(moving.points[2].geometry.coordinates, at([100, 0]))).toBeLessThan(0.01);
    move([0, 30]);
    release([0, 30]);
    expect([host.locked, host.map!.canvas.style.cursor]).toEqual([false, '']);
    expect(host.notified()).toHaveLength(1);
    expect(numbers(editor.boundaryPoints)).toEqual(['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3', 'J4:boundary-2']);
    expect(editor.boundaryPoints[3].properties.originalLocation).toEqual(at([200, 0]));
  });

  it('numbers a counter-clockwise parcel clockwise after a drag', () => {
    const ccw = polygonAt([...rectangle(200, 150)].reverse());
    editor.cleanup();
    host = new FakeDrawHost(ccw);
    editor = new BoundaryPointEditor(() => host);
    editing(generateBoundaryPoints(ccw));
    drag([200, 0], [[0, 30]]);
    expect(numbers(editor.boundaryPoints)).toEqual(['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3', 'J4:boundary-2']);
  });

  it('a 0.5 m drag puts the point back and commits nothing', () => {
    editing();
    const before = structuredClone(editor.boundaryPoints);
    drag([200, 0], [[200, 0.5]]);
    expect(host.notified()).toHaveLength(0);
    expect(editor.boundaryPoints[2].geometry.coordinates).toEqual(before[2].geometry.coordinates);
    expect(numbers(editor.boundaryPoints)).toEqual(numbers(before));
  });

  it('a press far from the points and the outline does nothing', () => {
    editing();
    press([100, 75]);
    release([100, 75]);
    expect(host.commits).toHaveLength(0);
    expect(markDialog().show).toBe(false);
  });

  it('a press after a release lost outside the window ends the old drag and starts afresh', () => {
    editing();
    press([200, 0]);
    move([0, 30]);
    press([200, 150]);
    expect(numbers(host.notified().at(-1)!.points)).toEqual(['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3', 'J4:boundary-2']);
    expect(editor.draggedPoint?.properties.id).toBe('boundary-1');
    release([200, 150]);
    expect(host.locked).toBe(false);
  });

  it('stops listening when edit mode ends', () => {
    editing();
    editor.stopEditMode();
    drag([200, 0], [[0, 30]]);
    expect(host.commits).toHaveLength(0);
  });
});

describe('inserting and clicking', () => {
  it('a press by the outline between J2 and J3 inserts J3; the click that follows opens no dialog', () => {
    editing();
    press([200, 75], { dx: 10 });
    release([200, 75], { dx: 10 });
    expect(numbers(editor.boundaryPoints)).toEqual(['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-5', 'J4:boundary-2', 'J5:boundary-3']);
    expect(host.notified()).toHaveLength(1);
    expect(editor.boundaryPoints[2].properties.isNew).toBe(true);
    expect(markDialog().show).toBe(false);
  });

  it('a slow press that inserted a point opens no dialog on release either', () => {
    editing();
    press([200, 75], { dx: 10 });
    vi.setSystemTime(11_000);
    release([200, 75], { dx: 10 });
    expect(editor.boundaryPoints).toHaveLength(5);
    expect(markDialog().show).toBe(false);
  });

  it('a click on a point opens its marker dialog, once 300 ms have passed since an insertion', () => {
    editing();
    editor.addNewPoint(at([100, 150]));
    vi.setSystemTime(10_400);
    press([200, 0]);
    release([200, 0]);
    expect(markDialog()).toMatchObject({ show: true, data: { pointId: 'boundary-2', markNumber: 'J4', markType: 'none', otherDescription: '' } });
  });

  it('a press that moved the point opens no dialog', () => {
    editing();
    drag([200, 0], [[0, 30]]);
    expect(markDialog().show).toBe(false);
  });
});

describe('touch', () => {
  it.each<[string, number[][], number, boolean]>([
    ['a tap on a point opens its dialog', [], 10_000, true],
    ['a drag lifted at once opens none', [[0, 30]], 10_100, false],
    ['a drag held still for 300 ms opens it too', [[0, 30]], 10_400, true],
  ])('%s', (_name, path, liftAt, opens) => {
    editing();
    press([200, 0], { pointerType: 'touch' });
    for (const m of path) move(m, { pointerType: 'touch' });
    vi.setSystemTime(liftAt + 1);
    release(path.at(-1) ?? [200, 0], { pointerType: 'touch' });
    expect(markDialog().show).toBe(opens);
    expect(host.locked).toBe(false);
  });
});

describe('the marker dialog result', () => {
  function opened() {
    editing();
    press([200, 0]);
    release([200, 0]);
    return markDialog().data as { pointId: string };
  }

  it('其他 with a text stores the kind and the text, with notification, and resets the entry', () => {
    const { pointId } = opened();
    closeWith({ pointId, markNumber: 'J3', markType: 'other', otherDescription: '界桩', isDelete: false });
    expect(editor.boundaryPoints[2].properties).toMatchObject({ markType: 'other', otherDescription: '界桩' });
    expect(host.notified()).toHaveLength(1);
    expect(markDialog()).toEqual({ show: false, data: null });
  });

  it('取消 leaves the opening data and changes nothing', () => {
    opened();
    host.commits = [];
    closeWith(null);
    expect(host.commits).toHaveLength(0);
    expect(markDialog().data).toBeNull();
  });

  it('删除 removes the point and renumbers', () => {
    const { pointId } = opened();
    closeWith({ pointId, isDelete: true });
    expect(numbers(editor.boundaryPoints)).toEqual(['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3']);
    expect(host.notified()).toHaveLength(1);
  });

  it('删除 of one of three points is refused; the map stays as it was', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    toast.clear();
    editing(generateBoundaryPoints(parcel).slice(0, 3));
    closeWith({ pointId: 'boundary-0', isDelete: true });
    expect(editor.boundaryPoints).toHaveLength(3);
    expect(host.commits).toHaveLength(0);
    expect(console.warn).toHaveBeenCalledWith('至少需要保留3个界址点');
    expect(get(toast).map((t) => t.message)).toEqual(['至少需要保留3个界址点']);
  });
});

describe('cleanup', () => {
  it('forgets the points and stops watching the dialog', () => {
    editing();
    editor.cleanup();
    host.commits = [];
    closeWith({ pointId: 'boundary-0', isDelete: true });
    expect(editor.boundaryPoints).toEqual([]);
    expect(host.commits).toHaveLength(0);
  });
});
