// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { newObjectName, objectNameOfPending, pendingFileName, utcDate } from './objectNames';

describe('object names', () => {
  it('puts a picked file under the uid and the UTC date, keeping its name at the end', () => {
    const name = newObjectName(7, '身份证 正面.jpg', new Date('2026-03-01T23:30:00-05:00'));
    expect(name).toMatch(/^varnel\/7\/2026-03-02\/[0-9a-z]+_身份证 正面\.jpg$/);
  });

  it('gives two files of one name, one user and one day different objects', () => {
    const now = new Date('2026-03-02T08:00:00Z');
    const names = new Set(Array.from({ length: 50 }, () => newObjectName(7, 'a.png', now)));
    expect(names.size).toBe(50);
  });

  it('names a pending copy so the retry uploads under the same object name on a later day', () => {
    const name = newObjectName(7, 'a b.png', new Date('2026-03-02T08:00:00Z'));
    expect(objectNameOfPending(pendingFileName(name), 7, utcDate(new Date('2026-04-01')))).toBe(name);
  });
});
