// Helpers for tests that work on the parcel drawing of the layer-making map: places
// in metres around the demo area, their window coordinates, mouse input through
// WebDriver actions, and the drawing as committed and as stored.
import { mapInPage } from './map.mjs';
import { until } from './page.mjs';

export const ORIGIN = [102.8329, 24.8801];
const R = 6371008.8;
const DEG = Math.PI / 180;

/** Metres east and north of ORIGIN as [longitude, latitude]. */
export const at = ([x, y]) => [ORIGIN[0] + x / (R * Math.cos(ORIGIN[1] * DEG) * DEG), ORIGIN[1] + y / (R * DEG)];

// The map's place on the page and its camera, unchanged for `quietMs` with no location-map
// capture waiting: the project page's sections slide into place, the map view brings the
// camera to the other map's zoom 1.5 s after a change, and a capture frames the parcel and
// puts the camera back (behind the loading overlay), so a loaded machine may still move
// the map after it is idle.
const HOLD_STILL = `
  const m = map.map();
  const place = () => { const r = m.getCanvas().getBoundingClientRect(); const c = m.getCenter(); return [r.left, r.top, r.width, r.height, c.lng, c.lat, m.getZoom()].join(); };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const holdStill = async (quietMs) => {
    let last = place();
    let since = Date.now();
    for (const end = Date.now() + 60000; Date.now() < end; ) {
      await sleep(250);
      const now = place();
      if (now !== last || m.isMoving() || map.capturing()) { last = now; since = Date.now(); }
      else if (Date.now() - since >= quietMs) return;
    }
  };`;

export const holdStill = (app, quietMs = 2500) => mapInPage(app, `${HOLD_STILL} return holdStill(arguments[0]);`, quietMs);

/** Window coordinates of map positions, once the map holds still. */
export const screen = (app, positions) =>
  mapInPage(
    app,
    `${HOLD_STILL}
     return holdStill(2500).then(() => {
       const r = m.getCanvas().getBoundingClientRect();
       return arguments[0].map((p) => { const s = m.project(p); return [Math.round(r.left + s.x), Math.round(r.top + s.y)]; });
     });`,
    positions,
  );

// Waits until the toolbar's tool `label` is selected (or, with pressed false, not): a
// click on the map before the tool has taken over is the map's, not the tool's.
export const toolSelected = (app, label, pressed = true) =>
  until(app, (l, p) => [...document.querySelectorAll('[data-testid="map-tool"]')].some((b) => b.querySelector('img').alt === l && (b.getAttribute('aria-pressed') === 'true') === p), {
    args: [label, pressed],
  });

export const mouse = (app, actions) => app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
export const moveTo = ([x, y], duration = 0) => ({ type: 'pointerMove', duration, x, y, origin: 'viewport' });
export const down = { type: 'pointerDown', button: 0 };
// Between a move and a press, as a hand pauses: the press then comes well after the
// move has reached the page (a press the tool sees more than 4 px from its release is
// a drag, not a click).
export const settle = { type: 'pause', duration: 100 };
export const up = { type: 'pointerUp', button: 0 };

/** Pointer moves from a to b in `steps` even steps. */
export function path(a, b, steps = 8, duration = 15) {
  const moves = [];
  for (let k = 1; k <= steps; k++) moves.push(moveTo([Math.round(a[0] + ((b[0] - a[0]) * k) / steps), Math.round(a[1] + ((b[1] - a[1]) * k) / steps)], duration));
  return moves;
}

/** The committed drawing's features. */
export const drawing = (app) => mapInPage(app, `return map.map().getSource('draw').serialize().data.features;`);

/** The project's stored map record once `check` accepts it (a write follows its commit a moment later). */
export async function storedWhen(app, project, check, { tries = 100 } = {}) {
  let record;
  for (let i = 0; i < tries; i++) {
    record = await mapInPage(app, 'return window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(arguments[0], true).then((r) => r || null);', project);
    if (check(record)) return record;
    await new Promise((r) => setTimeout(r, 100));
  }
  return record;
}

// A stored parcel of about 100 m × 90 m with six boundary points J1 … J6, clockwise from
// the north-west, as a map record holds it once replication brings it.
export const SIX_CORNERS = [
  [102.83, 24.8808],
  [102.8305, 24.8808],
  [102.831, 24.8808],
  [102.831, 24.88],
  [102.8305, 24.88],
  [102.83, 24.88],
];
export const SIX_POINT_PARCEL = {
  type: 'FeatureCollection',
  features: [
    { type: 'Feature', properties: { id: 'parcel' }, geometry: { type: 'Polygon', coordinates: [[...SIX_CORNERS, SIX_CORNERS[0]]] } },
    ...SIX_CORNERS.map((c, i) => ({
      type: 'Feature',
      geometry: { type: 'Point', coordinates: c },
      properties: { id: 'p' + i, markNumber: 'J' + (i + 1), markType: i === 0 ? 'steel' : 'none', lineType: 'road', position: 'middle', otherDescription: '' },
    })),
  ],
};
