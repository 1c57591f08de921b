import { afterEach, describe, expect, it, vi } from 'vitest';
import { frameWriteBody, shellFs } from './shellFs';

afterEach(() => {
  delete window.__quorvant;
});

function readFrame(body: Uint8Array) {
  const length = new DataView(body.buffer, body.byteOffset, body.byteLength).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + length)));
  return { header, data: Array.from(body.subarray(4 + length)) };
}

describe('writeFileBytes', () => {
  it('posts the path and base folder as a framed header followed by the raw bytes', async () => {
    const shellInvoke = vi.fn().mockResolvedValue(null);
    window.__quorvant = { invoke: shellInvoke, listen: vi.fn() };
    await shellFs.writeFileBytes('tiles/瓦片_1.webp', new Uint8Array([0, 255, 7]));
    await shellFs.writeFileBytes('a.bin', new Uint8Array([]), 'Download');
    const [[name1, body1], [, body2]] = shellInvoke.mock.calls;
    expect(name1).toBe('plugin:fs|write_file');
    expect(body1).toBeInstanceOf(Uint8Array);
    expect(readFrame(body1)).toEqual({ header: { path: 'tiles/瓦片_1.webp', options: { baseDir: 'AppCache' } }, data: [0, 255, 7] });
    expect(readFrame(body2)).toEqual({ header: { path: 'a.bin', options: { baseDir: 'Download' } }, data: [] });
  });

  it('counts the header length in bytes, not characters', () => {
    const body = frameWriteBody({ path: '图' }, new Uint8Array([1]));
    const length = new DataView(body.buffer).getUint32(0, true);
    expect(length).toBe(new TextEncoder().encode('{"path":"图"}').length);
    expect(body[body.length - 1]).toBe(1);
  });
});

describe('stat', () => {
  it('asks the shell for the file information relative to the base folder', async () => {
    const info = { isFile: true, isDirectory: false, isSymlink: false, size: 3, mtime: 1, atime: 1, readonly: false };
    const shellInvoke = vi.fn().mockResolvedValue(info);
    window.__quorvant = { invoke: shellInvoke, listen: vi.fn() };
    await expect(shellFs.stat('tiles/a.webp')).resolves.toEqual(info);
    expect(shellInvoke).toHaveBeenCalledWith('plugin:fs|stat', { path: 'tiles/a.webp', options: { baseDir: 'AppCache' } });
  });
});
