import JSZip from 'jszip';
import { Packer } from 'docx';
import { describe, expect, it, vi } from 'vitest';
import { boundaryDescriptionDocument, descriptionTexts, plainText } from './boundaryDescription';
import { initialInvestData } from '$lib/survey/investData';

// Writing and reading back workbooks is slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

describe('plain text of a survey note', () => {
  it.each([
    ['<p><b>北</b>边界址点<span style="color: red;">J2</span></p>', '北边界址点J2'],
    ['<ul><li>一</li><li>二</li></ul>', '一\n二'],
    ['<p>a</p><p>b</p>', 'a\nb'],
    ['<p>J1位于西北角</p>\n  <p>J2位于<b>东北</b>角</p>', 'J1位于西北角\nJ2位于东北角'],
    ['<p>a</p><p><br></p><p>b</p>', 'a\n\nb'],
    ['<p>a<br>b<br></p>', 'a\nb'],
    ['<div>a</div>b', 'a\nb'],
    ['前言<p>正文</p>后记', '前言\n正文\n后记'],
    ['A&amp;B&nbsp;C &lt;x&gt;', 'A&B C <x>'],
    ['<img src=x onerror="window.hit=1">文字', '文字'],
    ['', ''],
  ])('%s', (html, text) => expect(plainText(html)).toBe(text));

  it('runs nothing in the note', () => {
    plainText('<img src=x onerror="window.__descHit=1">');
    expect((window as { __descHit?: number }).__descHit).toBeUndefined();
  });

  it('reads both notes of the survey data', () => {
    const texts = descriptionTexts(initialInvestData());
    expect(texts.pointDesc).toContain('北边界址点J2位于本宗地西北角');
    expect(texts.lineDesc).toContain('J49沿界址线');
  });
});

describe('the description document', () => {
  async function xmlOf(pointDesc: string, lineDesc: string) {
    const blob = await Packer.toBuffer(boundaryDescriptionDocument({ pointDesc, lineDesc }, '2026年1月2日'));
    const zip = await JSZip.loadAsync(blob);
    return zip.file('word/document.xml')!.async('string');
  }

  it('holds the title, both notes, the filler line and the table geometry', async () => {
    const xml = await xmlOf('点说明', '线说明');
    for (const t of ['界址说明表', '界址点说明', '界址线说明', '点说明', '线说明', '填表人：', '填表时间：2026年1月2日']) expect(xml).toContain(t);
    expect(xml).toMatch(/<w:tblW w:type="pct" w:w="100%"\/>|<w:tblW w:type="pct" w:w="5000"\/>/);
    expect(xml).toMatch(/<w:trHeight w:val="6000" w:hRule="atLeast"\/>/);
    expect(xml).toMatch(/<w:tab w:val="right" w:pos="9500"\/>/);
    expect(xml).toMatch(/<w:gridSpan w:val="2"\/>/);
    expect(xml).toMatch(/<w:spacing w:before="400"\/>/);
  });

  it('gives each paragraph of a note a paragraph of its own', async () => {
    const xml = await xmlOf(plainText('<p>J1位于西北角</p><p>J2位于东北角</p>'), '');
    const paragraphs = [...xml.matchAll(/<w:p>.*?<\/w:p>|<w:p [^>]*>.*?<\/w:p>/g)].map((m) => m[0].replace(/<[^>]+>/g, ''));
    expect(paragraphs).toContain('J1位于西北角');
    expect(paragraphs).toContain('J2位于东北角');
  });

  it('writes <&> as text', async () => {
    const xml = await xmlOf('<&>', '');
    expect(xml).toContain('&lt;&amp;&gt;');
    expect(xml).not.toContain('<&>');
  });
});
