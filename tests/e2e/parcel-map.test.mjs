// The parcel sheet end to end in the real window: a project whose map record holds a
// parcel opens 宗地图设计 with the scale and sheet number from the native library and
// the area; the sheet is saved as a PNG; the location map and the parcel sheet are
// saved as one-page A4 PDFs in the download folder. The four side texts are typed with
// real key events and kept across a reopen; a location-map capture leaves a shapefile
// layer the user unticked hidden.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appPaths, launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickThrough, inPage, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { mapInPage, openLayerSection, pickShapefile } from './lib/map.mjs';
import { holdStill, storedWhen } from './lib/parcel.mjs';

const PHONE = '13800000003';
const ORIGIN = [102.8329, 24.8801];
const R = 6371008.8;
const DEG = Math.PI / 180;
const at = ([x, y]) => [ORIGIN[0] + x / (R * Math.cos(ORIGIN[1] * DEG) * DEG), ORIGIN[1] + y / (R * DEG)];

// A 100 × 60 m rectangle, J1 … J4 clockwise from the north-west.
const corners = [[0, 60], [100, 60], [100, 0], [0, 0]].map(at);
const parcel = {
  type: 'FeatureCollection',
  features: [
    { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[...corners, corners[0]]] } },
    ...corners.map((c, i) => ({ type: 'Feature', properties: { id: i + 1, markNumber: `J${i + 1}` }, geometry: { type: 'Point', coordinates: c } })),
  ],
};
const NOTES = { top: '北至林道', bottom: '南至河沟', left: '西至山脊', right: '东至公路' };
const FIXTURES = path.join(path.dirname(new URL(import.meta.url).pathname), '../../web/lib/survey/fixtures');

// Key actions typing `text` one key at a time, `pause` ms between keys (0: as fast as the
// driver sends them).
const keys = (text, pause = 0) => ({
  type: 'key',
  id: 'keyboard',
  actions: [...text].flatMap((c, i) => [...(pause && i ? [{ type: 'pause', duration: pause }] : []), { type: 'keyDown', value: c }, { type: 'keyUp', value: c }]),
});
// The location map mounted over the window (the results section has one of its own).
const SHOWN_MAP = '[data-testid="automation-result-page"] #project-zpngdi';
const CTRL = '\uE009';
const BACKSPACE = '\uE003';
const clearKeys = { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: CTRL }, { type: 'keyDown', value: BACKSPACE }, { type: 'keyUp', value: BACKSPACE }] };

// What each box is typed with, and how: fast, with pauses, Chinese, digits and Latin.
const TYPED = [
  { side: 'top', text: '北至林道路边', pause: 0 },
  { side: 'right', text: '东至公路', pause: 300 },
  { side: 'bottom', text: '南至河沟2号', pause: 0 },
  { side: 'left', text: '西至山脊 A区', pause: 150 },
];
const sideTexts = () => ['top', 'bottom', 'left', 'right'].map((id) => document.querySelector('#text-editor-' + id + ' textarea')?.value ?? document.getElementById('text-editor-' + id)?.innerText.trim());

describe('parcel map sheet in the real window', () => {
  let services;
  let app;
  let project;

  before(async () => {
    services = await startStandIns('parcel-map');
    app = await launch({ name: 'parcel-map', settings: services.shellSettings });
    await signInWithSms(app, services, PHONE);
    project = await mapInPage(
      app,
      `const daos = window.__quorvantData.daos;
       const [geoJson, notes] = arguments;
       return daos.projectDao.createFromObject({ name: '宗地图测试项目' }).then((p) =>
         daos.projectGeoJsonDao.createProjectGeoJson({ projectId: p.id, geoJson, locationMapNotes: notes }).then(() => p.id));`,
      parcel,
      NOTES,
    );
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  // Runs the body and resolves with the first finished (or failed) download it causes.
  const download = (body) =>
    app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = (e) => {
         if (e.detail.state === 'started') return;
         window.removeEventListener('quorvant-download', seen);
         done(e.detail);
       };
       window.addEventListener('quorvant-download', seen);
       Promise.resolve().then(() => { ${body} }).catch((err) => done({ state: 'failed', error: String(err) }));`,
    );

  test('宗地图设计 shows the scale, sheet number and area and saves the sheet as a PNG', async () => {
    await openRoute(app, '/projectInfo?id=' + project);
    await until(app, () => !!document.querySelector('[data-page="projectInfo"]'), { timeout: 60000 });
    await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'), { timeout: 60000 });
    // The side navigation can sit under a fading overlay for a moment; the click goes to the button itself.
    await until(app, () => !!document.querySelector('[data-nav-label="宗地图设计"]'));
    await inPage(app, () => document.querySelector('[data-nav-label="宗地图设计"]').click());
    await until(app, () => /比例尺：1:\d+/.test(document.querySelector('[data-testid="sheet-scale"]')?.textContent ?? ''), { timeout: 60000 });
    const sheet = await inPage(app, () => ({
      scale: document.querySelector('[data-testid="sheet-scale"]').textContent.trim(),
      number: document.querySelector('[data-testid="sheet-number"]').textContent.trim(),
      area: document.querySelector('[data-testid="sheet-area"]').textContent.trim(),
      image: document.getElementById('zpngdi-one').src.slice(0, 22),
      sides: ['top', 'bottom', 'left', 'right'].map((id) => document.querySelector('#text-editor-' + id + ' textarea')?.value ?? document.getElementById('text-editor-' + id)?.innerText.trim()),
    }));
    const scale = Number(sheet.scale.replace('比例尺：1:', ''));
    assert.ok(scale >= 500 && scale % 500 === 0, sheet.scale);
    const expected = await app.invoke('coordinates_to_sheet_number_new', { nScale: scale, dLongitude: (corners[0][0] + corners[1][0]) / 2, dLatitude: (corners[0][1] + corners[2][1]) / 2 });
    assert.equal(sheet.number, '所在图幅号：' + expected);
    const area = Number(sheet.area.match(/宗地面积：([\d.]+) 平方米/)?.[1]);
    assert.ok(Math.abs(area - 6000) < 10, sheet.area);
    assert.equal(sheet.image, 'data:image/png;base64,');
    assert.deepEqual(sheet.sides, [NOTES.top, NOTES.bottom, NOTES.left, NOTES.right]);
    await app.screenshot('parcel-map-design');

    const saved = await download(`document.querySelector('[aria-label="exportPicture"]').click();`);
    assert.equal(saved.state, 'finished', JSON.stringify(saved));
    assert.match(saved.fileName, /^export_\d{13}\.png$/);
    const png = fs.readFileSync(saved.path);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.ok(png.length > 10000, `a drawn sheet (${png.length} bytes)`);
    fs.copyFileSync(saved.path, path.join(appPaths.screenshots, 'parcel-map-export.png'));
    // The parcel's outline is in the PNG, not only the texts around it: its middle band has dark pixels.
    const dark = await app.executeAsync(`const [url, done] = arguments;
      const img = new Image();
      img.onload = () => {
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(Math.round(img.width * 0.3), Math.round(img.height * 0.25), Math.round(img.width * 0.4), Math.round(img.height * 0.5)).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 80 && d[i + 1] < 80 && d[i + 2] < 80) n++;
      done(n);
      };
      img.src = url;`, 'data:image/png;base64,' + png.toString('base64'));
    assert.ok(dark > 200, `the parcel outline is drawn (${dark} dark pixels)`);
  });

  for (const [page, file, orientation] of [
    ['ParcelSheetPage', '宗地图.pdf', 'portrait'],
    ['LocationMapPage', '项目位置图.pdf', 'landscape'],
  ]) {
    test(`${file} is saved as one A4 page, ${orientation}`, async () => {
      // The results section shows the pages once it has landed; until then they are mounted directly.
      await mapInPage(app, `return window.__quorvantDocuments.show(arguments[0], arguments[1]);`, page, project);
      const image = page === 'ParcelSheetPage' ? 'project-zongditu-img' : 'project-zpngdi';
      await until(app, (id) => (document.getElementById(id)?.src ?? '').startsWith('data:image/png'), { args: [image], timeout: 60000 });
      await app.screenshot('parcel-map-' + page);
      const saved = await download(`window.__quorvantDocuments.exportShown();`);
      assert.equal(saved.state, 'finished', JSON.stringify(saved));
      assert.equal(saved.fileName, file);
      const info = execFileSync('pdfinfo', [saved.path], { encoding: 'utf8' });
      assert.match(info, /^Pages:\s+1$/m);
      const [, w, h] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
      assert.deepEqual(orientation === 'portrait' ? [Math.round(w), Math.round(h)] : [Math.round(h), Math.round(w)], [595, 842]);
      const out = path.join(app.dirs.root, page);
      execFileSync('pdftoppm', ['-r', '50', '-png', '-singlefile', saved.path, out]);
      fs.copyFileSync(out + '.png', path.join(appPaths.screenshots, `parcel-map-${page}-pdf.png`));
      await mapInPage(app, `window.__quorvantDocuments.close(); return true;`);
    });
  }

  test('the four side texts keep what is typed into each, fast and slow, across a reopen, and the location map shows them on their sides', async () => {
    await clickThrough(app, '[data-nav-label="宗地图设计"]');
    await until(app, () => !!document.getElementById('text-editor-top'), { timeout: 60000 });
    for (const { side, text, pause } of TYPED) {
      // A box shown as text goes back into editing when clicked.
      await clickOn(app, `#text-editor-${side} textarea, #text-editor-${side} [data-testid="map-text-label-text"]`);
      await until(app, (id) => document.activeElement === document.querySelector(`#text-editor-${id} textarea`), { args: [side] });
      await app.actions([clearKeys]);
      await app.actions([keys(text, pause)]);
    }
    const typed = Object.fromEntries(TYPED.map(({ side, text }) => [side, text]));
    const expected = ['top', 'bottom', 'left', 'right'].map((s) => typed[s]);
    assert.deepEqual(await inPage(app, sideTexts), expected, 'each box holds what was typed into it');
    await app.screenshot('parcel-map-side-texts-typed');
    const record = await storedWhen(app, project, (r) => JSON.stringify(r?.locationMapNotes) === JSON.stringify({ left: typed.left, right: typed.right, bottom: typed.bottom, top: typed.top }));
    assert.deepEqual(record?.locationMapNotes, { left: typed.left, right: typed.right, bottom: typed.bottom, top: typed.top });

    // Reopened as a new page: the boxes and the location map read what was stored.
    await openRoute(app, '/projectInfo?id=' + project);
    await until(app, () => !!document.querySelector('[data-page="projectInfo"]'), { timeout: 60000 });
    await clickThrough(app, '[data-nav-label="宗地图设计"]');
    await until(app, (want) => JSON.stringify(
      ['top', 'bottom', 'left', 'right'].map((id) => document.querySelector('#text-editor-' + id + ' textarea')?.value ?? document.getElementById('text-editor-' + id)?.innerText.trim()),
    ) === want, { args: [JSON.stringify(expected)], timeout: 60000 });
    await mapInPage(app, `return window.__quorvantDocuments.show('LocationMapPage', arguments[0]);`, project);
    await until(app, (css) => (document.querySelector(css)?.src ?? '').startsWith('data:image/png'), { args: [SHOWN_MAP], timeout: 60000 });
    const markers = await inPage(app, (css) => {
      const box = document.querySelector(css).parentElement.getBoundingClientRect();
      return Object.fromEntries(['top', 'bottom', 'left', 'right'].map((d) => {
        const el = document.querySelector(`[data-testid="automation-result-page"] [data-testid="side-text-${d}"]`);
        const r = el.getBoundingClientRect();
        return [d, { text: el.textContent.trim(), x: (r.left + r.width / 2 - box.left) / box.width, y: (r.top + r.height / 2 - box.top) / box.height }];
      }));
    }, SHOWN_MAP);
    await app.screenshot('parcel-map-side-texts-location-map');
    assert.deepEqual(Object.fromEntries(Object.entries(markers).map(([d, m]) => [d, m.text])), typed);
    assert.ok(markers.top.y < 0.25 && markers.bottom.y > 0.75 && markers.left.x < 0.25 && markers.right.x > 0.75, JSON.stringify(markers));
    await mapInPage(app, `window.__quorvantDocuments.close(); return true;`);
  });

  test('a location-map capture leaves a shapefile layer the user unticked hidden', async () => {
    await openLayerSection(app);
    await pickShapefile(app, ['ascii.shp', 'ascii.shx', 'ascii.dbf', 'ascii.prj'].map((f) => path.join(FIXTURES, f)));
    await until(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].some((r) => r.textContent.includes('ascii')), { timeout: 30000 });
    const row = await inPage(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].find((r) => r.textContent.includes('ascii')).dataset.rowId);
    const box = `[data-testid="layer-row"][data-row-id="${row}"] input[type="checkbox"]`;
    await clickOn(app, box);
    // Which layers show; with `unticked`, only once every shapefile layer is hidden.
    const layers = (unticked) => {
      const m = window.__quorvantMap.map();
      const shown = (id) => (m.getLayoutProperty(id, 'visibility') ?? 'visible') === 'visible';
      const ids = m.getStyle().layers.map((l) => l.id);
      const state = { shp: ids.filter((id) => id.includes('shp-import')).map(shown), draw: ['draw', 'draw-points'].filter((id) => ids.includes(id)).map(shown), outline: shown('draw-screenshot') };
      return !unticked || (state.shp.length > 0 && state.shp.every((v) => !v)) ? state : null;
    };
    const before = await until(app, layers, { args: [true] });
    await mapInPage(app, `return window.__quorvantDocuments.show('LocationMapPage', arguments[0]);`, project);
    await until(app, (css) => (document.querySelector(css)?.src ?? '').startsWith('data:image/png'), { args: [SHOWN_MAP], timeout: 60000 });
    await mapInPage(app, `window.__quorvantDocuments.close(); return true;`);
    // The results section's own location map may capture too: read once none is waiting.
    await holdStill(app);
    const after_ = await inPage(app, layers, false);
    assert.deepEqual(after_, before, 'every layer as before the capture');
    assert.deepEqual(after_.draw, [true, true], 'the drawing shows again');
    assert.equal(after_.outline, false, 'the red outline is hidden again');
    assert.equal(await inPage(app, (css) => document.querySelector(css).checked, box), false, 'its box stays unticked');
    await app.screenshot('parcel-map-capture-unticked-layer');
  });

  test('成果 shows the parcel sheet in its 宗地图 tab and 导出 saves it', async () => {
    await inPage(app, () => document.querySelector('[data-nav-label="成果"]').click());
    await until(app, () => !!document.querySelector('[data-testid="result-viewer"]'), { timeout: 30000 });
    await inPage(app, () => [...document.querySelectorAll('[data-testid="result-viewer"] button')].find((b) => b.textContent.trim() === '宗地图').click());
    await until(app, () => (document.getElementById('project-zongditu-img')?.src ?? '').startsWith('data:image/png'), { timeout: 30000 });
    await app.screenshot('parcel-map-results-tab');
    const saved = await download(`[...document.querySelectorAll('[data-testid="result-viewer"] button')].find((b) => b.textContent.trim() === '导出').click();`);
    assert.equal(saved.state, 'finished', JSON.stringify(saved));
    assert.match(saved.fileName, /^宗地图( \(\d+\))?\.pdf$/);
    assert.match(execFileSync('pdfinfo', [saved.path], { encoding: 'utf8' }), /^Pages:\s+1$/m);
  });
});
