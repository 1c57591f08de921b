import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CameraDebouncer } from './cameraDebouncer';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('CameraDebouncer', () => {
  it('follows the last zoom 1500 ms after it settles, and the last bearing after 1000 ms', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn() };
    const d = new CameraDebouncer(map);
    d.handleZoomChange(10);
    vi.advanceTimersByTime(1000);
    d.handleZoomChange(13);
    d.handleRotationChange(90);
    vi.advanceTimersByTime(1000);
    expect(map.rotateTo).toHaveBeenCalledWith(90, { duration: 500 });
    expect(map.zoomTo).not.toHaveBeenCalled();
    vi.advanceTimersByTime(500);
    expect(map.zoomTo.mock.calls).toEqual([[13, { duration: 1000 }]]);
  });

  it('does nothing without a map or a value, and nothing after destroy', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn() };
    new CameraDebouncer(null).handleZoomChange(3);
    const d = new CameraDebouncer(map);
    d.handleZoomChange(undefined);
    d.handleRotationChange(null);
    d.handleZoomChange(5);
    d.destroy();
    vi.advanceTimersByTime(5000);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo).not.toHaveBeenCalled();
  });

  // The map's own zoom and bearing come back to it through the store while it moves:
  // they must not cut that move short, while another map's values are still followed.
  it('does not follow a zoom or bearing the map already has', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn(), getZoom: () => 12, getBearing: () => 0 };
    const d = new CameraDebouncer(map);
    d.handleZoomChange(12);
    d.handleRotationChange(0);
    vi.advanceTimersByTime(5000);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo).not.toHaveBeenCalled();
    // The last value is what counts: the map's own after another's drops the other.
    d.handleZoomChange(14);
    d.handleZoomChange(12);
    d.handleRotationChange(180);
    vi.advanceTimersByTime(1500);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo.mock.calls).toEqual([[180, { duration: 500 }]]);
  });
});
