// Writes the north-arrow images: compass0.svg (the default) and 24 styles, each a
// combination of an arrow shape, a ring and a colour. Run: node make_compass_styles.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.join(path.dirname(fileURLToPath(import.meta.url)), 'compass');
const colours = ['#0C1124', '#1E88E5', '#E53935'];
const arrows = [
  // a split arrow: dark half and light half
  (c) => `<path d="M50 6 L66 70 L50 58 Z" fill="${c}"/><path d="M50 6 L34 70 L50 58 Z" fill="#fff" stroke="${c}" stroke-width="2"/>`,
  // a solid arrow head on a stem
  (c) => `<path d="M50 6 L68 46 L54 42 L54 92 L46 92 L46 42 L32 46 Z" fill="${c}"/>`,
  // a four-point star, north half dark
  (c) => `<path d="M50 6 L58 50 L50 94 L42 50 Z" fill="#fff" stroke="${c}" stroke-width="2"/><path d="M50 6 L58 50 L42 50 Z" fill="${c}"/><path d="M6 50 L50 44 L94 50 L50 56 Z" fill="none" stroke="${c}" stroke-width="2"/>`,
  // a slender needle
  (c) => `<path d="M50 4 L56 50 L50 96 L44 50 Z" fill="${c}"/><circle cx="50" cy="50" r="4" fill="#fff"/>`,
];
const rings = [
  () => '',
  (c) => `<circle cx="50" cy="50" r="44" fill="none" stroke="${c}" stroke-width="3"/>`,
];

const svg = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">${body}</svg>\n`;

fs.mkdirSync(here, { recursive: true });
fs.writeFileSync(path.join(here, 'compass0.svg'), svg(arrows[0]('#0C1124')));
let n = 0;
for (const colour of colours)
  for (const ring of rings)
    for (const arrow of arrows) fs.writeFileSync(path.join(here, `compass${++n}.svg`), svg(ring(colour) + arrow(colour)));
console.log(`wrote compass0.svg and ${n} styles`);
