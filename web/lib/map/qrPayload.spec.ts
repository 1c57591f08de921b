import { describe, expect, it } from 'vitest';
import { checkTileTemplate, decodeLayerName, parseQrPayload } from './qrPayload';

const b64url = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

describe('tile-layer QR payload', () => {
  it.each([
    [
      'the verified payload',
      'qv://layer?hn=MTI3LjAuMC4xOjgwOTE=&na=5rWL6K-V5b2x5YOP&ul=L3RpbGVzL3sken0veyR4fS97JHl9LndlYnA-az0x&pt=80',
      { url: 'http://127.0.0.1:8091/tiles/{z}/{x}/{y}.webp?k=1', name: '测试影像' },
    ],
    ['port 443 is https', `x?hn=${b64url('t.example')}&ul=${b64url('/{$z}/{$x}/{$y}')}&pt=443`, { url: 'https://t.example/{z}/{x}/{y}', name: '' }],
    ['no port is http', `x?hn=${b64url('t.example')}&ul=${b64url('/{$z}/{$x}/{$y}')}`, { url: 'http://t.example/{z}/{x}/{y}', name: '' }],
    ['server part filled from hs', `x?hn=${b64url('t{$serverpart}.example')}&hs=3&ul=${b64url('/a/{$z}/{$x}/{$y}>k=2')}`, { url: 'http://t3.example/a/{z}/{x}/{y}?k=2', name: '' }],
    ['server part defaults to 0', `x?hn=${b64url('t{$serverpart}.example')}&ul=${b64url('/{$z}/{$x}/{$y}')}`, { url: 'http://t0.example/{z}/{x}/{y}', name: '' }],
    ['plain values are used as they are', 'x?hn=tiles.example:81&ul=/{$z}/{$x}/{$y}&na=图层_a_b', { url: 'http://tiles.example:81/{z}/{x}/{y}', name: '图层1a2b' }],
    ['a "+" stays a base64 digit', `x?hn=${btoa('127.0.0.1>>>')}&ul=${b64url('/{$z}/{$x}/{$y}')}`, { url: 'http://127.0.0.1>>>/{z}/{x}/{y}', name: '' }],
    ['only the text up to a second "?" counts', `x?hn=${b64url('a.example')}&ul=${b64url('/{$z}/{$x}/{$y}')}?hn=evil`, { url: 'http://a.example/{z}/{x}/{y}', name: '' }],
  ])('%s', (_name, text, expected) => {
    expect(parseQrPayload(text)).toEqual(expected);
  });

  it.each([['no host', 'qv://layer?na=abc&ul=L3t6fQ'], ['no query at all', 'just text']])('%s yields nothing', (_n, text) => {
    expect(parseQrPayload(text)).toBeNull();
  });

  it.each([
    ['5rWL6K-V5b2x5YOP', '测试影像'],
    [b64url('a_b'), 'a_b'],
    ['layer_a', 'layer1a'],
    ['_x_', '1x2'],
  ])('the name %s reads %s', (raw, name) => expect(decodeLayerName(raw)).toBe(name));

  it.each([
    ['http://a.example/{z}/{x}/{y}', true],
    ['https://a.example/t?z={z}&x={x}&y={y}', true],
    ['javascript:alert(1)//{z}{x}{y}', false],
    ['file:///etc/{z}/{x}/{y}', false],
    ['http://a.example/{z}/{x}', false],
    ['http://', false],
  ])('a template %s may be stored: %s', (url, ok) => {
    if (ok) expect(() => checkTileTemplate(url)).not.toThrow();
    else expect(() => checkTileTemplate(url)).toThrow('二维码中的图层地址无效');
  });
});
