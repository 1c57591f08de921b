import fs from 'node:fs';
import path from 'node:path';
import { read } from 'shapefile';
import { describe, expect, it, vi } from 'vitest';
import { calculateEncodingQualityScore, chooseEncoding, compareCandidates, detectEncoding, evaluateChineseQuality, sampleBytes, type EncodingCandidate } from './dbfEncoding';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, 'fixtures', name)));
// A file of a header's worth of blanks followed by the text in the given encoding.
const dbfOf = (text: string, encoding = 'utf-8') => {
  const body = encoding === 'utf-8' ? new TextEncoder().encode(text) : Uint8Array.from(text, (c) => c.charCodeAt(0));
  return Uint8Array.from([...new Uint8Array(32).fill(0x20), ...body]);
};
const gbkBytes = (hex: string) => Uint8Array.from([...new Uint8Array(32).fill(0x20), ...hex.match(/../g)!.map((h) => parseInt(h, 16))]);
// 云南省昆明市西山区乔木林地 in GBK
const GBK_PLACE = gbkBytes('d4c6c4cfcaa1c0a5c3f7cad0cef7c9bdc7f8c7c7c4bec1d6b5d8');

describe('detectEncoding', () => {
  const cases: [string, Uint8Array, string | null, string][] = [
    ['a file of 32 bytes', new Uint8Array(32), 'UTF-8', 'GBK'],
    ['the detector naming GB18030', GBK_PLACE, 'GB18030', 'GB18030'],
    ['the detector naming GBK', GBK_PLACE, 'GBK', 'GBK'],
    ['the detector naming GB2312', GBK_PLACE, 'GB2312', 'GB2312'],
    ['the detector naming BIG5', GBK_PLACE, 'BIG5', 'BIG5'],
    ['the detector spelling Big5 (not taken): the scores pick GBK', GBK_PLACE, 'Big5', 'GBK'],
    ['the detector answering EUC-KR for GBK text', GBK_PLACE, 'EUC-KR', 'GBK'],
    ['pure ASCII fields: the tie goes to UTF-8', dbfOf('ID: 12 NAME: forest AREA 3.5'), 'ASCII', 'UTF-8'],
    ['UTF-8 Chinese', dbfOf('云南省昆明市西山区乔木林地'), 'UTF-8', 'UTF-8'],
  ];
  it.each(cases)('%s', (_name, bytes, answer, label) => {
    const detect = vi.fn(() => answer);
    expect(detectEncoding(bytes, detect)).toBe(label);
    expect(detect).toHaveBeenCalledTimes(bytes.length <= 32 ? 0 : 1);
  });

  it('a failing detector gives GBK', () => {
    expect(
      detectEncoding(GBK_PLACE, () => {
        throw new Error('broken');
      }),
    ).toBe('GBK');
  });

  it.each([
    [32, 0],
    [33, 1],
    [2080, 2048],
    [4128, 2048],
    [4129, 4096],
    [6176, 4096],
    [6177, 6144],
    [100_000, 6144],
  ])('samples a file of %i bytes as %i bytes', (length, sampled) => {
    const bytes = Uint8Array.from({ length }, (_, i) => i % 251);
    const detect = vi.fn((_sample: Uint8Array) => 'GBK');
    detectEncoding(bytes, detect);
    if (length <= 32) expect(detect).not.toHaveBeenCalled();
    else expect(detect.mock.calls[0][0].length).toBe(sampled);
    if (length > 32) expect(sampleBytes(bytes).length).toBe(sampled);
  });

  it('takes the middle and the last chunk of a large file', () => {
    const bytes = Uint8Array.from({ length: 6177 }, (_, i) => i % 251);
    const sample = sampleBytes(bytes);
    expect(sample[0]).toBe(32);
    expect(sample[2048]).toBe(bytes[3088]);
    expect(sample[4096]).toBe(bytes[6177 - 2048]);
  });
});

describe('the scores', () => {
  const candidate = (encoding: EncodingCandidate['encoding'], score: number, reason = ''): EncodingCandidate => ({
    encoding,
    score,
    reason,
    chineseCount: 0,
    garbledRatio: 0,
    totalLength: 1,
  });
  it.each([
    ['ascii', 'windows-1252'],
    ['ISO-8859-1', 'windows-1252'],
    ['windows-1252', 'windows-1252'],
    ['ASCII', 'GBK'],
    [null, 'GBK'],
  ])('with no candidate above 0.4 and the detector answering %s, takes %s', (answer, label) => {
    expect(chooseEncoding([candidate('UTF-8', 0.4), candidate('GBK', 0.1)], answer)).toBe(label);
    expect(chooseEncoding([], answer)).toBe(label);
  });

  it('orders by score beyond 0.1, then place names, then UTF-8, then score', () => {
    const order = (list: EncodingCandidate[]) => [...list].sort(compareCandidates).map((c) => c.encoding);
    expect(order([candidate('GBK', 0.5), candidate('BIG5', 0.9)])).toEqual(['BIG5', 'GBK']);
    expect(order([candidate('GBK', 0.9), candidate('BIG5', 0.95, '包含1个地名词汇; ')])).toEqual(['BIG5', 'GBK']);
    expect(order([candidate('GBK', 0.95, '包含2个地名词汇; '), candidate('UTF-8', 0.9)])).toEqual(['GBK', 'UTF-8']);
    expect(order([candidate('GBK', 0.95), candidate('UTF-8', 0.9)])).toEqual(['UTF-8', 'GBK']);
    expect(order([candidate('GBK', 0.9), candidate('BIG5', 0.95)])).toEqual(['BIG5', 'GBK']);
  });

  it('scores text quality and Chinese place names as written down', () => {
    expect(calculateEncodingQualityScore('')).toEqual({ score: 0.6, reason: '无中文字符; 几乎无乱码; ' });
    const chinese = calculateEncodingQualityScore('云南省乔木林地');
    expect(chinese.reason).toBe('中文多于乱码; 发现2个地理词汇; ');
    expect(chinese.score).toBeCloseTo(0.8, 9);
    expect(calculateEncodingQualityScore('ÿÿÿ')).toEqual({ score: 0, reason: '无中文字符; 大量乱码; ' });
    expect(evaluateChineseQuality('a 乡 b')).toEqual({ score: 0, reason: '无中文文本' });
    // 林, 地 and 林地? 林 and 地 are entries, and 地 is in the list twice.
    expect(evaluateChineseQuality('乔木林地').reason).toBe('包含3个地名词汇; 发现1个连续中文词组; ');
  });
});

describe('the fixtures', () => {
  it.each([
    ['gbk', 'GBK', '乔木林地'],
    ['utf8', 'UTF-8', '乔木林地'],
    ['big5', 'BIG5', '喬木林地'],
    ['ascii', 'UTF-8', 'qiao_mu_lin_di'],
    ['late-chinese', 'GBK', 'qita_lin_di'],
  ])('%s.dbf reads as %s', async (name, label, first) => {
    const dbf = fixture(name + '.dbf');
    const encoding = detectEncoding(dbf);
    expect(encoding).toBe(label);
    const fc = await read(fixture(name + '.shp'), dbf, { encoding });
    expect(fc.features[0].properties!.dlmc).toBe(first);
    if (name === 'late-chinese') expect(fc.features.at(-1)!.properties!.dlmc).toBe('乔木林地');
    else expect(fc.features.map((f) => f.properties!.dlbm)).toEqual(['0301', '0305', '0101']);
  });

  // A few accents in long Latin text: GBK reads them as Chinese (0.7), windows-1252 and
  // UTF-8 both as almost clean (0.6); within 0.1 of each other the tie rule takes UTF-8.
  it('cp1252.dbf falls to the tie rule and reads as UTF-8', async () => {
    const dbf = fixture('cp1252.dbf');
    expect(detectEncoding(dbf)).toBe('UTF-8');
    const fc = await read(fixture('cp1252.shp'), dbf, { encoding: 'windows-1252' });
    expect(fc.features[0].properties!.dlmc).toBe('Forêt_feuillue');
  });

  it('the 32-byte table gives GBK', () => {
    expect(detectEncoding(fixture('tiny.dbf'))).toBe('GBK');
  });
});
