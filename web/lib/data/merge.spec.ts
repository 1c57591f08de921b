import { describe, expect, it } from 'vitest';
import { laterVersion, mergeFields } from './merge';

describe('field-wise merge of two edits against the version they share', () => {
  const base = { _id: 'r', phone: '1', name: 'a', notes: 'n', uids: [1, 2, 3], images: [{ url: 'x' }] };
  it.each([
    ['a field changed here only keeps this value', { phone: '2' }, {}, { phone: '2' }, []],
    ['a field changed elsewhere only keeps that value', {}, { phone: '9' }, { phone: '9' }, []],
    ['both changed it the same way', { phone: '5' }, { phone: '5' }, { phone: '5' }, []],
    ['both changed it differently: this edit wins, and it is named', { phone: '2' }, { phone: '9' }, { phone: '2' }, ['phone']],
    ['a field deleted elsewhere stays deleted', {}, { notes: undefined }, { notes: undefined }, []],
    ['a field deleted here stays deleted', { notes: undefined }, {}, { notes: undefined }, []],
    ['a field added on each side keeps both', { a: 1 }, { b: 2 }, { a: 1, b: 2 }, []],
    ['members added on both sides are all kept, removals too', { uids: [1, 2, 3, 4] }, { uids: [2, 3, 5] }, { uids: [2, 3, 4, 5] }, []],
    ['lists of objects are one value', { images: [{ url: 'y' }] }, { images: [{ url: 'z' }] }, { images: [{ url: 'y' }] }, ['images']],
  ])('%s', (_label, ours, theirs, expected, conflicts) => {
    const apply = (edit: Record<string, unknown>) => {
      const doc: Record<string, unknown> = { ...base, ...edit };
      for (const [k, v] of Object.entries(edit)) if (v === undefined) delete doc[k];
      return doc;
    };
    const result = mergeFields(base, apply(ours), apply(theirs));
    const want: Record<string, unknown> = { ...base, ...expected };
    for (const [k, v] of Object.entries(expected)) if (v === undefined) delete want[k];
    expect(result.merged).toEqual(want);
    expect(result.conflicts).toEqual(conflicts);
  });

  it.each([
    ['a side that wrote "" over null changed nothing', { geoJson: null }, { geoJson: 'drawn' }, { geoJson: '' }, 'theirs', { geoJson: 'drawn' }, []],
    ['two creations against the empty form keep each entry', { area: '', treeCount: '' }, { area: '5', treeCount: '' }, { area: '', treeCount: '9' }, 'theirs', { area: '5', treeCount: '9' }, []],
    [
      'the later edit of a field wins though the other record was saved later',
      { area: '' },
      { area: 'A', updatedAt: 30, editedAt: { area: 10 } },
      { area: 'B', updatedAt: 20, editedAt: { area: 20 } },
      'ours',
      { area: 'B', editedAt: { area: 20 } },
      ['area'],
    ],
    ['without edit times the later save still decides', { area: '' }, { area: 'A', updatedAt: 30 }, { area: 'B', updatedAt: 20, editedAt: { area: 20 } }, 'ours', { area: 'A' }, ['area']],
  ] as const)('%s', (_label, base, ours, theirs, prefer, expected, conflicts) => {
    const result = mergeFields(base, ours, theirs, prefer);
    expect(result.merged).toMatchObject(expected);
    expect(result.conflicts).toEqual(conflicts);
  });

  it('counts every differing field as changed on both sides when the shared version is not known', () => {
    expect(mergeFields(null, { a: 1, b: 1 }, { a: 1, b: 2 }, 'theirs')).toEqual({ merged: { a: 1, b: 2 }, conflicts: ['b'] });
  });

  it('keeps the newer time and picks the later version the same way on every machine', () => {
    expect(mergeFields(base, { ...base, updatedAt: 5 }, { ...base, updatedAt: 9 }).merged.updatedAt).toBe(9);
    expect(laterVersion({ updatedAt: 2, _rev: '1-a' }, { updatedAt: 1, _rev: '9-z' })).toBe('a');
    expect(laterVersion({ updatedAt: 1, _rev: '2-a' }, { updatedAt: 1, _rev: '2-b' })).toBe('b');
    expect(laterVersion({ updatedAt: 1, _rev: '10-a' }, { updatedAt: 1, _rev: '9-b' })).toBe('a');
  });
});
