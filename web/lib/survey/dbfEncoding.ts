// Which text encoding the attribute table (.dbf) of a shapefile is in. The file says
// nothing reliable about it, so a statistical detector is asked first and, unless it
// names a Chinese encoding, a sample is decoded with each candidate and the texts are
// scored by how Chinese, clean and field-like they read.
//
// Candidates are decoded with TextDecoder rather than iconv-lite: iconv-lite needs
// Node's Buffer, which the bundled page does not have in the web view. TextDecoder knows
// every label below (it reads ISO-8859-1 as windows-1252).
import chardet from 'chardet';

export type EncodingLabel = 'GBK' | 'GB18030' | 'GB2312' | 'BIG5' | 'UTF-8' | 'windows-1252' | 'Shift-JIS' | 'EUC-KR' | 'ISO-8859-1';

export interface EncodingCandidate {
  encoding: EncodingLabel;
  score: number;
  reason: string;
  chineseCount: number;
  garbledRatio: number;
  totalLength: number;
}

const CHUNK = 2048;
const HEADER = 32;
const DEFAULT: EncodingLabel = 'GBK';
const CHINESE_ANSWERS = ['GBK', 'GB18030', 'GB2312', 'BIG5'];
const WESTERN_ANSWERS = ['windows-1252', 'ISO-8859-1', 'ascii'];
const CANDIDATES: EncodingLabel[] = ['GBK', 'BIG5', 'UTF-8', 'windows-1252', 'Shift-JIS', 'EUC-KR', 'ISO-8859-1'];

const GEO_TERMS = ['省', '市', '县', '区', '镇', '乡', '村', '道', '路', '街', '地块', '土地', '山', '河', '湖', '地'];
// Five entries appear twice; each occurrence counts.
const PLACE_WORDS = ['江', '河', '湖', '海', '溪', '流', '港', '湾', '渠', '潭', '泉', '瀑', '水库', '水系', '运河', '长江', '黄河', '珠江', '松花江', '黑龙江', '嘉陵江', '汉江', '洞庭湖', '鄱阳湖', '太湖', '山', '岭', '峰', '坡', '谷', '川', '原', '地', '峡', '洼', '丘', '陵', '沟', '梁', '坪', '太行山', '昆仑山', '天山', '阿尔泰山', '喜马拉雅', '长白山', '华山', '泰山', '省', '市', '县', '区', '乡', '镇', '村', '街道', '社区', '开发区', '保护区', '园区', '华北', '东北', '华东', '华南', '西南', '西北', '中南', '内蒙', '新疆', '西藏', '青藏', '北京', '上海', '天津', '重庆', '河北', '山西', '辽宁', '吉林', '黑龙江', '江苏', '浙江', '安徽', '福建', '江西', '山东', '河南', '湖北', '湖南', '广东', '海南', '四川', '贵州', '云南', '陕西', '甘肃', '青海', '台湾', '内蒙古', '广西', '西藏', '宁夏', '新疆', '香港', '澳门', '东', '南', '西', '北', '中', '内', '外', '上', '下', '左', '右', '前', '后', '侧', '郊', '边', '沿', '两岸', '周边', '中心', '地带', '流域', '盆地', '田', '地', '林', '场', '圃', '牧场', '林场', '农场', '果园', '菜地', '稻田', '路', '街', '道', '巷', '胡同', '广场', '公园', '桥', '隧道', '立交', '草原', '森林', '沙漠', '戈壁', '湿地', '冰川', '高原', '平原', '盆地', '绿地', '边界', '交界', '分界', '界线', '边境', '接壤', '相邻'];
const FIELD_NAMES = ['ID', 'NAME', 'CODE', 'TYPE', 'AREA', 'LENGTH', 'X', 'Y', 'LAT', 'LON', 'NO'];

const CHINESE = /[\u4e00-\u9fa5]/g;
const GARBLED = /□|ï¿½|[ãâçåèéêëìíîïðñòóôõöøùúûüýþÿ]|\uFFFD/g;
const count = (text: string, pattern: RegExp) => text.match(pattern)?.length ?? 0;

/** The bytes examined: up to three chunks of 2048 bytes, past the 32-byte header. */
export function sampleBytes(bytes: Uint8Array): Uint8Array {
  const length = bytes.length;
  const first = Math.min(HEADER, length - 1);
  const chunks = [bytes.subarray(first, first + Math.min(CHUNK, length - first))];
  if (length > 2 * CHUNK + HEADER) {
    const middle = Math.floor(length / 2);
    chunks.push(bytes.subarray(middle, middle + CHUNK));
  }
  if (length > 3 * CHUNK + HEADER) chunks.push(bytes.subarray(length - CHUNK));
  const sample = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    sample.set(c, at);
    at += c.length;
  }
  return sample;
}

export function validateDecodedText(text: string) {
  return {
    chineseCount: count(text, CHINESE),
    garbledCount: count(text, GARBLED),
    geoTermCount: GEO_TERMS.filter((t) => text.includes(t)).length,
  };
}

export function calculateEncodingQualityScore(text: string): { score: number; reason: string } {
  const { chineseCount, garbledCount, geoTermCount } = validateDecodedText(text);
  const n = text.length || 1000;
  let score = 0;
  let reason = '';
  if (chineseCount > 0) {
    const r = chineseCount / Math.max(1, garbledCount);
    if (r > 1) [score, reason] = [0.7, '中文多于乱码; '];
    else if (r > 0.1) [score, reason] = [0.4, '中文数量适中; '];
    else [score, reason] = [0.1, '中文很少; '];
    if (geoTermCount > 0) {
      score += Math.min(0.2, 0.05 * geoTermCount);
      reason += '发现' + geoTermCount + '个地理词汇; ';
    }
  } else {
    reason = '无中文字符; ';
    const g = garbledCount / n;
    if (g < 0.01) [score, reason] = [score + 0.6, reason + '几乎无乱码; '];
    else if (g < 0.05) [score, reason] = [score + 0.4, reason + '很少乱码; '];
    else if (g < 0.1) [score, reason] = [score + 0.2, reason + '有少量乱码; '];
  }
  const g = garbledCount / Math.max(1, n);
  if (g > 0.5) [score, reason] = [score - 0.6, reason + '大量乱码; '];
  else if (g > 0.2) [score, reason] = [score - 0.3, reason + '较多乱码; '];
  else if (g > 0.05) [score, reason] = [score - 0.1, reason + '少量乱码; '];
  return { score: Math.min(1, Math.max(0, score)), reason };
}

/** The distinct runs of two or more Chinese characters, at most the first 15, joined by blanks. */
export function extractChineseCharacters(text: string): string {
  return [...new Set(text.match(/[\u4e00-\u9fa5]{2,}/g) ?? [])].slice(0, 15).join(' ');
}

export function evaluateChineseQuality(text: string): { score: number; reason: string } {
  const runs = extractChineseCharacters(text);
  if (!runs) return { score: 0, reason: '无中文文本' };
  let score = 0;
  let reason = '';
  const a = PLACE_WORDS.filter((w) => runs.includes(w)).length;
  if (a > 0) {
    score += Math.min(0.6, 0.12 * a);
    reason += '包含' + a + '个地名词汇; ';
  }
  const k = count(runs, /[\u4e00-\u9fa5]{3,}/g);
  if (k > 0) {
    score += Math.min(0.5, 0.1 * k);
    reason += '发现' + k + '个连续中文词组; ';
  }
  return { score: Math.min(1, Math.max(0, score)), reason };
}

export function checkFieldConsistency(text: string): { score: number; reason: string } {
  try {
    let score = 0;
    let reason = '';
    if (/\w+\s*:\s*\w+/.test(text)) [score, reason] = [score + 0.2, reason + '检测到字段结构; '];
    if (/\b\d+(\.\d+)?\b/.test(text)) [score, reason] = [score + 0.1, reason + '检测到数值数据; '];
    const i = FIELD_NAMES.filter((name) => new RegExp('\\b' + name + '\\b', 'i').test(text)).length;
    if (i > 0) [score, reason] = [score + Math.min(0.3, 0.05 * i), reason + '发现' + i + '个常见字段名; '];
    return { score: Math.min(0.5, score), reason };
  } catch {
    return { score: 0, reason: '字段一致性检查失败' };
  }
}

export function scoreCandidate(encoding: EncodingLabel, text: string): EncodingCandidate {
  const { chineseCount, garbledCount } = validateDecodedText(text);
  const quality = calculateEncodingQualityScore(text);
  let score = quality.score;
  let reason = quality.reason;
  if (chineseCount > 0) {
    const chinese = evaluateChineseQuality(text);
    score += chinese.score;
    reason += chinese.reason;
  }
  const fields = checkFieldConsistency(text);
  if (fields.score > 0) score += fields.score;
  reason += fields.reason;
  return { encoding, score, reason, chineseCount, garbledRatio: garbledCount / Math.max(1, text.length), totalLength: text.length };
}

export function compareCandidates(a: EncodingCandidate, b: EncodingCandidate): number {
  if (Math.abs(a.score - b.score) > 0.1) return b.score - a.score;
  const aPlace = a.reason.includes('地名词汇');
  const bPlace = b.reason.includes('地名词汇');
  if (aPlace !== bPlace) return aPlace ? -1 : 1;
  const aUtf = a.encoding === 'UTF-8';
  const bUtf = b.encoding === 'UTF-8';
  if (aUtf !== bUtf) return aUtf ? -1 : 1;
  return b.score - a.score;
}

function decode(encoding: EncodingLabel, sample: Uint8Array): string | null {
  try {
    return new TextDecoder(encoding).decode(sample);
  } catch {
    return null;
  }
}

/** The best candidate above 0.4; else windows-1252 when the detector saw Western text; else GBK. */
export function chooseEncoding(candidates: EncodingCandidate[], answer: string | null): EncodingLabel {
  const best = [...candidates].sort(compareCandidates)[0];
  if (best && best.score > 0.4) return best.encoding;
  // Compared exactly, as the detector's answer is.
  if (answer && WESTERN_ANSWERS.includes(answer)) return 'windows-1252';
  return DEFAULT;
}

export type Detector = (sample: Uint8Array) => string | null;

/** The encoding label to read the attribute texts with; "GBK" whenever nothing decides. */
export function detectEncoding(bytes: Uint8Array, detect: Detector = chardet.detect): EncodingLabel {
  try {
    if (bytes.length <= HEADER) return DEFAULT;
    const sample = sampleBytes(bytes);
    const answer = detect(sample);
    // Compared exactly: the detector's own spellings ("Big5", "ASCII") do not count.
    if (answer && CHINESE_ANSWERS.includes(answer)) return answer as EncodingLabel;
    const candidates: EncodingCandidate[] = [];
    for (const encoding of CANDIDATES) {
      const text = decode(encoding, sample);
      if (text !== null) candidates.push(scoreCandidate(encoding, text));
    }
    return chooseEncoding(candidates, answer);
  } catch {
    return DEFAULT;
  }
}
