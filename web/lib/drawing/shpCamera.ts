// Whether opening a shapefile layer should move the camera to its bounds: a view the
// user has zoomed into over that area is kept.

export type Box = [west: number, south: number, east: number, north: number];

export interface CameraDecision {
  action: 'keepZoomed' | 'fit' | 'keep';
  zoomedIn: boolean;
  centred: boolean;
  coverage: number;
}

export function decideShpCamera(view: Box, mapCentre: [number, number], box: Box): CameraDecision {
  const [w, s, e, n] = box;
  const boxWidth = e - w;
  const boxHeight = n - s;
  const viewWidth = view[2] - view[0];
  const viewHeight = view[3] - view[1];
  const overlapWidth = Math.max(0, Math.min(e, view[2]) - Math.max(w, view[0]));
  const overlapHeight = Math.max(0, Math.min(n, view[3]) - Math.max(s, view[1]));
  const boxArea = boxWidth * boxHeight;
  const coverage = boxArea > 0 ? (overlapWidth * overlapHeight) / boxArea : 0;
  const zoomedIn = viewWidth < boxWidth && viewHeight < boxHeight;
  const centred =
    Math.abs(mapCentre[0] - (w + e) / 2) < boxWidth / 2 && Math.abs(mapCentre[1] - (s + n) / 2) < boxHeight / 2;
  let action: CameraDecision['action'];
  if (zoomedIn && (centred || coverage > 0.3)) action = 'keepZoomed';
  else if (viewWidth > 1.5 * boxWidth || viewHeight > 1.5 * boxHeight || coverage < 0.5) action = 'fit';
  else action = 'keep';
  return { action, zoomedIn, centred, coverage };
}

export const CAMERA_MESSAGES: Record<CameraDecision['action'], string> = {
  keepZoomed: '用户已放大查看区域细节，保持当前视图',
  fit: '需要调整视图到目标区域',
  keep: '无需调整视图',
};
