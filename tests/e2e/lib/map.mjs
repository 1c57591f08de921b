// Helpers for the layer-making map in the real window, through the page's map
// automation handle (window.__quorvantMap, present only under WebDriver).
import fs from 'node:fs';

import { clickText, clickThrough, until } from './page.mjs';

// Runs a script body with the handle as `map`; a returned promise is awaited.
export async function mapInPage(app, body, ...args) {
  const r = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const map = window.__quorvantMap;
     Promise.resolve().then(() => (function () { ${body} }).apply(null, args)).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (err) => done({ ok: false, error: String(err && (err.message || err)) }));`,
    ...args,
  );
  if (!r.ok) throw new Error('in page: ' + r.error);
  return r.value;
}

// Opens 图层制作 from the side navigation and waits for the map's first full render
// (the map is in the store from its load event on).
export async function openLayerSection(app) {
  await until(app, () => !!document.querySelector('[data-page="projectInfo"]'), { timeout: 60000 });
  await clickThrough(app, '[data-nav-label="图层制作"]');
  // On a loaded machine the nine sections' start can hold the map back a long while.
  try {
    await until(app, () => !!window.__quorvantMap && !!window.__quorvantMap.map(), { timeout: 150000 });
  } catch (err) {
    // Say what the map still waited for, with a picture of the window.
    await app.screenshot('map-never-loaded').catch(() => undefined);
    const state = await app.execute('return window.__quorvantMap ? window.__quorvantMap.loading() : "no automation handle";').catch((e) => String(e));
    throw new Error(`${err.message}; the map: ${JSON.stringify(state)}`);
  }
  await mapInPage(app, 'return map.idle(60000);');
}

// Tile files of one cache folder (none when it does not exist yet).
export function tileFiles(folder) {
  try {
    return fs.readdirSync(folder).filter((f) => f.endsWith('.webp')).sort();
  } catch {
    return [];
  }
}

// How varied the map's canvas is, and how much of it is the placeholder's grey #f2f2f2.
export function viewColours(app) {
  return mapInPage(
    app,
    `const source = map.map().getCanvas();
     const c = document.createElement('canvas');
     c.width = 200; c.height = 150;
     const ctx = c.getContext('2d');
     ctx.drawImage(source, 0, 0, c.width, c.height);
     const d = ctx.getImageData(0, 0, c.width, c.height).data;
     const seen = new Set();
     let grey = 0;
     for (let i = 0; i < d.length; i += 4) {
       seen.add((d[i] >> 3) + ',' + (d[i + 1] >> 3) + ',' + (d[i + 2] >> 3));
       if (Math.abs(d[i] - 242) < 4 && Math.abs(d[i + 1] - 242) < 4 && Math.abs(d[i + 2] - 242) < 4) grey++;
     }
     return { distinct: seen.size, placeholderShare: grey / (d.length / 4) };`,
  );
}

// Imports a shapefile through the layer panel's 导入. The system file dialog cannot be
// driven: it is kept shut, and WebDriver hands the files to the picker's input as the
// dialog would.
export async function pickShapefile(app, files) {
  await app.execute(`if (!window.__shpPickerShut) {
      const click = HTMLInputElement.prototype.click;
      HTMLInputElement.prototype.click = function () { if (this.dataset.testid !== 'shp-file-input') click.call(this); };
      window.__shpPickerShut = true;
    }
    return true;`);
  // On a loaded machine the first click can come before the panel is ready for it, or
  // land on the row below while the panel still lays out (opening the image layer
  // selector, which a user would close again).
  for (let i = 0; ; i++) {
    await app.execute(`document.querySelector('[data-testid="image-layer-selector"]') && document.querySelector('#portal button[aria-label="关闭选择器"]')?.click(); return true;`);
    await until(app, () => !document.querySelector('[data-testid="image-layer-selector"]'));
    await clickText(app, '导入', { within: '[data-testid="layer-panel"]' });
    try {
      await until(app, () => !!document.querySelector('[data-testid="shp-file-input"]'));
      break;
    } catch (err) {
      if (i >= 2) throw err;
    }
  }
  await app.type(await app.find('[data-testid="shp-file-input"]'), files.join('\n'));
}
