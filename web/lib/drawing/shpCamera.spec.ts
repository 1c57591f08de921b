import { describe, expect, it } from 'vitest';
import { type Box, decideShpCamera } from './shpCamera';

const box: Box = [10, 10, 20, 20];

describe('the camera for a shapefile layer', () => {
  it.each([
    ['zoomed in at its centre', [14, 14, 16, 16], [15, 15], 'keepZoomed'],
    ['zoomed in off centre but over a third of it', [10, 10, 19, 19], [14.5, 14.5], 'keepZoomed'],
    ['zoomed in far away', [40, 40, 42, 42], [41, 41], 'fit'],
    ['zoomed out more than 1.5 times', [0, 0, 30, 30], [15, 15], 'fit'],
    ['about its size but showing under half of it', [16, 16, 28, 28], [22, 22], 'fit'],
    ['about its size over it', [9, 9, 21, 21], [15, 15], 'keep'],
    ['wider but not 1.5 times, covering it', [8, 10, 22, 20], [15, 15], 'keep'],
  ] as const)('a view %s: %s', (_name, view, centre, action) =>
    expect(decideShpCamera(view as unknown as Box, centre as unknown as [number, number], box).action).toBe(action),
  );

  it('a box of zero area has no coverage', () => expect(decideShpCamera([0, 0, 1, 1], [0.5, 0.5], [0.5, 0.5, 0.5, 0.7]).coverage).toBe(0));
});
