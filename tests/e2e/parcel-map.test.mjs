// The parcel sheet end to end in the real window: a project whose map record holds a
// parcel opens 宗地图设计 with the scale and sheet number from the native library and
// the area; the sheet is saved as a PNG; the location map and the parcel sheet are
// saved as one-page A4 PDFs in the download folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appPaths, launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { inPage, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { mapInPage } from './lib/map.mjs';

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
