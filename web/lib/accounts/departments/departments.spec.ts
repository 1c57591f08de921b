import { describe, expect, it } from 'vitest';
import { departmentRequest, formFor, headChoices, memberChoices, membersCell, type Department } from './departments';

const tech: Department = { id: 4, name: '技术部', did: 2, nickname: '李强', parent: null, note: '技术', userIds: [2], users: [{ uid: 2, nickname: '李强' }], children: [] };

describe('departments', () => {
  it.each([
    [[], '', ''],
    [['甲', '乙', '丙'], '甲, 乙, 丙', '甲, 乙, 丙'],
    [['甲', '乙', '丙', '丁', '戊'], '甲, 乙, 丙...', '甲, 乙, 丙, 丁, 戊'],
  ])('members %j show %j with the tooltip %j', (names, text, all) => {
    expect(membersCell(names.map((nickname, uid) => ({ uid, nickname })))).toEqual({ text, all });
  });

  it('offers 请选择 (-1) and the members who are not disabled as heads', () => {
    const roster = [
      { uid: 1, nickname: '张伟', status: 1 },
      { uid: 8, nickname: '孙浩', status: -1 },
    ];
    expect(headChoices(roster).map((c) => [c.id, c.name])).toEqual([
      [-1, '请选择'],
      [1, '张伟'],
    ]);
    expect(memberChoices(roster).map((m) => m.uid)).toEqual([1]);
  });

  it('a sub-department form opens empty with only the parent set', () => {
    expect(formFor({ kind: 'sub', parent: tech })).toEqual({ name: '', did: -1, note: '', userIds: [], parent: 4 });
    expect(formFor({ kind: 'top' }).parent).toBeUndefined();
  });

  it('editing sends the record with the changes and only the members ticked again', () => {
    const form = formFor({ kind: 'edit', department: tech });
    expect(form.userIds).toEqual([]);
    const body = departmentRequest({ ...form, name: ' 技术中心 ', did: -1 }, [], false);
    expect(body).toMatchObject({ id: 4, name: '技术中心', did: -1, note: '技术', parent: null, userIds: [] });
    expect(body).not.toHaveProperty('children');
  });

  it('adding sends name, head, parent and members, not the duties', () => {
    const body = departmentRequest({ ...formFor({ kind: 'sub', parent: tech }), name: '测绘组', note: '不发送' }, [3, 5], true);
    expect(body).toEqual({ name: '测绘组', did: -1, parent: 4, userIds: [3, 5] });
  });
});
