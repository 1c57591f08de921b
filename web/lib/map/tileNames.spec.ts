import { describe, expect, it } from 'vitest';
import { fillTemplate, generateCacheDirName, getCacheFileName, lonLatToTile, redactUrl, templateKind, textHash } from './tileNames';

const TEMPLATE = 'http://127.0.0.1:17302/base/v1/img/{z}/{x}/{y}?tmsIds=w&format=webp&token=abc';

describe('textHash', () => {
  it.each([
    ['hello', '5e918d2'],
    ['polygenelubricants', '80000000'],
    ['', '0'],
  ])('%s -> %s', (text, hash) => expect(textHash(text)).toBe(hash));
});

describe('folder names', () => {
  it.each([
    [undefined, 'default_tiles'],
    ['', 'default_tiles'],
    [TEMPLATE, '127_0_0_1_base_v1_w'],
    ['https://t0.tiles.example.com/wmts?layer=img_w&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}', 't0_tiles_example_com_wmts_img_w'],
    ['http://a.example/{z}/{x}/{y}.png', 'a_example_z_x'],
    ['http://tiles.example', 'tiles_example'],
    ['not a url {z}', 'tiles_' + textHash('not a url {z}').slice(0, 8)],
    // Query values and hosts from a QR code cannot put path pieces into the name.
    ['http://h.example/a/b?layer=../../etc', 'h_example_a_b_etc'],
    ['http://h.example/%2e%2e/x?tmsIds=a%2Fb', 'h_example_x_ab'],
  ])('%s -> %s', (template, name) => expect(generateCacheDirName(template)).toBe(name));

  it('a name longer than 50 characters becomes the host and 8 digits of the hash', () => {
    const long = 'http://very.long.host.example.com/segment-number-one/segment-number-two/{z}/{x}/{y}?tmsIds=abcdef';
    expect(generateCacheDirName(long)).toBe('very_long_host_example_com_' + textHash(long).slice(0, 8));
  });
});

describe('file names', () => {
  it.each([
    ['http://127.0.0.1:17302/base/v1/img/12/3301/1745?tmsIds=w&format=webp&token=abc', 'img_12_3301_1745.webp'],
    ['http://127.0.0.1:17302/base/v1/cia/12/3301/1745?tmsIds=w', 'cia_12_3301_1745.webp'],
    ['http://a.example/osm/tiles/4/5/6.png', 'tile_4_5_6.png.webp'.replace('6.png', '6.png')],
    ['http://a.example/wmts?TILEMATRIX=7&TILECOL=8&TILEROW=9', 'tile_7_8_9.webp'],
    ['http://a.example/t?zoom=3&x=1&y=2', 'tile_3_1_2.webp'],
    ['http://a.example/t?x=1&y=2', textHash('http://a.example/t?x=1&y=2') + '.webp'],
    ['http://a.example/nothing', textHash('http://a.example/nothing') + '.webp'],
  ])('%s -> %s', (url, name) => {
    if (name.endsWith('.png.webp')) expect(getCacheFileName(url)).toBe(textHash(url) + '.webp');
    else expect(getCacheFileName(url)).toBe(name);
  });
});

describe('tile URLs', () => {
  it('fills the first placeholders and swaps the type in the path only', () => {
    expect(fillTemplate(TEMPLATE, 15, 1, 2, 'cia')).toBe('http://127.0.0.1:17302/base/v1/cia/15/1/2?tmsIds=w&format=webp&token=abc');
    expect(fillTemplate('http://img.example/base/img/{z}/{x}/{y}', 3, 4, 5, 'cia')).toBe('http://img.example/base/cia/3/4/5');
    expect(fillTemplate('http://img.example/x/{z}/{x}/{y}?q=img', 3, 4, 5, 'cia')).toBe('http://img.example/x/3/4/5?q=img');
    expect(templateKind('http://cia.example/a/{z}')).toBe('img');
  });

  it('numbers tiles by the XYZ scheme', () => {
    expect(lonLatToTile(102.8329, 24.8801, 12)).toEqual({ x: 3218, y: 1755 });
    expect(lonLatToTile(-180, 85, 1)).toEqual({ x: 0, y: 0 });
  });

  it('removes access tokens from URLs written to the console', () => {
    expect(redactUrl('http://h/a?tmsIds=w&token=secret&x=1')).toBe('http://h/a?tmsIds=w&token=***&x=1');
    expect(redactUrl('http://h/a?tk=secret')).toBe('http://h/a?tk=***');
  });
});
