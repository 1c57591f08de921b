import { expect, test } from 'vitest';
import { captureSize } from './mapExporter';

test.each([
  [3000, 1500, 1702.456, 1204],
  [1000, 1000, 1000, 707.2135785007072],
  [800, 400, 565.6, 400],
])('an image element of %s × %s is captured at %s × %s', (w, h, cw, ch) => {
  const size = captureSize(w, h);
  expect(size.width).toBeCloseTo(cw, 6);
  expect(size.height).toBeCloseTo(ch, 6);
});
