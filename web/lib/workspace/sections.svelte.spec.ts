import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { isLoading } from '$lib/webshell/loading';
import { obligeeDao, obligorDao, projectInfoDao, reasonAndProofDao } from '$lib/data/daos';
import { FakeShell, all, choose, click, freshEachCase, show, text, toastsShown, typeIn, unmountAll, until, userWith } from './testing';
import { proveData } from './proveData';
import { noticeText, onDataNotice } from '$lib/data/notices';
import ProjectInfoSection from './projectInfo/ProjectInfoSection.svelte';
import ObligeeSection from './obligee/ObligeeSection.svelte';
import ObligorSection from './obligor/ObligorSection.svelte';
import RegistrationReasonSection from './registration/RegistrationReasonSection.svelte';

vi.setConfig({ testTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

let shell: FakeShell;
let projectId: string;
freshEachCase('project_', (s, id) => ((shell = s), (projectId = id)));

// The four data-entry sections: how to find one's record, a field, and how the view shows it.
const sections = [
  {
    title: '项目信息',
    component: ProjectInfoSection,
    records: (id: string) => projectInfoDao.findByProjectId(id),
    create: (id: string) => projectInfoDao.createProjectData({ projectId: id, landParcel: '旧坐落' }),
    field: 'landParcel',
    label: '需役地坐落',
    other: { landUnit: 'U-9' },
    line: (v: string) => '需役地坐落: ' + v,
  },
  {
    title: '权利人信息',
    component: ObligeeSection,
    records: (id: string) => obligeeDao.getObligeeByProjectId(id),
    create: (id: string) => obligeeDao.createObligeeData({ projectId: id, obligeeName: '旧名' }),
    field: 'obligeeName',
    label: '权利人名称',
    other: { agentName: '代理甲' },
    line: (v: string) => '权利人名称：' + v,
  },
  {
    title: '义务人信息',
    component: ObligorSection,
    records: (id: string) => obligorDao.getObligorDataByProjectId(id),
    create: (id: string) => obligorDao.createObligorData({ projectId: id, obligorPersonName: '旧名' }),
    field: 'obligorPersonName',
    label: '义务人名称',
    other: { obligorAddress: '东山路1号' },
    line: (v: string) => '义务人名称: ' + v,
  },
  {
    title: '登记原因及证明',
    component: RegistrationReasonSection,
    records: (id: string) => reasonAndProofDao.getReasonAndProofByProjectId(id),
    create: (id: string) => reasonAndProofDao.createReasonAndProofData({ projectId: id, acceptName: '旧名' }),
    field: 'acceptName',
    label: '收件人',
    other: { emailcode: '650000' },
    line: (v: string) => '收件人:' + v,
  },
] as const;

const mode = (title: string) => document.querySelector<HTMLElement>(`[data-section="${title}"]`)?.dataset.mode;
const saveButton = () => all<HTMLButtonElement>('button').find((b) => ['保存', '提交'].includes(b.textContent!.trim()))!;

describe('the data-entry sections by role', () => {
  // role → with no record: form or empty view; with a record: 编辑 or not.
  const roles: [string, string | undefined, 'form' | 'view', boolean][] = [
    ['组长', '组长', 'form', true],
    ['总工', '总工', 'view', false],
    ['审核员', '审核员', 'form', true],
    ['an unknown role', '测绘员', 'form', true],
    ['a user without access', undefined, 'form', true],
  ];
  it.each(roles)('%s', async (_name, role, empty, editable) => {
    const user = userWith(role);
    for (const s of sections) {
      show(s.component, { userInfo: user, projectId });
      await until(() => mode(s.title) === empty && (empty === 'form' || !text().includes('暂无')));
      if (empty === 'view') expect(text()).not.toContain('编辑');
      unmountAll();
      await s.create(projectId);
      show(s.component, { userInfo: user, projectId });
      await until(() => mode(s.title) === 'view' && text().includes('旧'));
      expect(all('button').some((b) => b.textContent!.trim() === '编辑')).toBe(editable);
      unmountAll();
    }
  });
});

describe.each(sections)('$title', (s) => {
  it('saves twice in one visit as one record, and shows it after reopening', async () => {
    const user = userWith('组长');
    show(s.component, { userInfo: user, projectId });
    await until(() => mode(s.title) === 'form');
    typeIn(s.field, '第一次');
    saveButton().click();
    await until(() => mode(s.title) === 'view' && text().includes(s.line('第一次')));
    click('编辑');
    expect(saveButton().textContent!.trim()).toBe(s.title === '权利人信息' ? '保存' : '提交');
    typeIn(s.field, '第二次');
    saveButton().click();
    await until(() => mode(s.title) === 'view' && text().includes(s.line('第二次')));
    const stored = await s.records(projectId);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ [s.field]: '第二次', projectId });
    expect(toastsShown()).toEqual([]);
    unmountAll();
    show(s.component, { userInfo: user, projectId });
    await until(() => text().includes(s.line('第二次')));
  });

  it('keeps the form and says so when the store fails; 取消 then shows what is stored', async () => {
    await s.create(projectId);
    show(s.component, { userInfo: userWith('组长'), projectId });
    await until(() => mode(s.title) === 'view' && text().includes('旧'));
    click('编辑');
    typeIn(s.field, '未保存');
    // Another window removed the record meanwhile: the update has nothing to write to.
    const [doc] = await s.records(projectId);
    const db = (doc && (await import('$lib/data/localDatabase')).getLocalDatabase(sectionsDb[s.title]))!;
    await db.remove(await db.get(doc._id));
    saveButton().click();
    await until(() => toastsShown().includes('error:保存失败'));
    expect(mode(s.title)).toBe('form');
    expect(document.querySelector<HTMLInputElement>(`[name="${s.field}"]`)!.value).toBe('未保存');
    click('取消');
    await until(() => mode(s.title) === 'view');
    expect(text()).not.toContain('未保存');
  });
});

describe.each(sections)('$title opened empty', (s) => {
  // Another member's record replicates in while the form is open: the save merges with it.
  it('saves over a record that arrived meanwhile, keeping its fields and telling the field both filled by its label', async () => {
    const heard: string[] = [];
    const stop = onDataNotice((notice) => heard.push(noticeText(notice)));
    show(s.component, { userInfo: userWith('组长'), projectId });
    await until(() => mode(s.title) === 'form');
    typeIn(s.field, '本机');
    const db = (await import('$lib/data/localDatabase')).getLocalDatabase(sectionsDb[s.title]);
    // The DAO's ids are the database's name and the project id.
    await db.put({ _id: sectionsDb[s.title] + '_' + projectId, projectId, ...s.other, [s.field]: '他人', createdAt: 1, updatedAt: 1 });
    saveButton().click();
    await until(() => mode(s.title) === 'view' && text().includes(s.line('本机')));
    stop();
    const stored = await s.records(projectId);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ ...s.other, [s.field]: '本机', projectId });
    expect(toastsShown()).toEqual([]);
    expect(heard).toEqual(['其他设备同时修改了' + s.label + '，已保存为本次填写的内容']);
  });
});

const sectionsDb: Record<string, string> = { 项目信息: 'projectinfo', 权利人信息: 'obligee', 义务人信息: 'obligor', 登记原因及证明: 'registration' };

describe('project information', () => {
  it('stores the ticked ids and shows the labels with the other-text underlined', async () => {
    show(ProjectInfoSection, { userInfo: userWith('组长'), projectId });
    await until(() => mode('项目信息') === 'form');
    const tick = (label: string, nth = 0) =>
      all<HTMLLabelElement>('label').filter((l) => l.textContent!.trim() === label)[nth].querySelector('input')!.click();
    tick('林地使用权');
    tick('其他');
    typeIn('maxDebtAmount', '120');
    const other = document.querySelector<HTMLInputElement>('input[placeholder="请输入其他登记类型"]')!;
    other.value = 'xyz';
    other.dispatchEvent(new Event('input'));
    choose('certificateType', '1');
    click('保存');
    await until(() => mode('项目信息') === 'view');
    const reasons = document.querySelector('[data-testid="view-reasons"]')!;
    expect(reasons.textContent!.replace(/\s+/g, '')).toBe('林地使用权,xyz');
    expect(reasons.querySelector('u')!.textContent).toBe('xyz');
    expect(text()).toContain('被担保债权数额(最高债权数额): 120万');
    expect(text()).toContain('债务履行期限(债权确定期间): -');
    expect(text()).toContain('集成版');
    const [stored] = await projectInfoDao.findByProjectId(projectId);
    expect(stored).toMatchObject({ reasonsId: [5, 12], otherReason: 'xyz', certificateType: '1' });
    expect(get(proveData).projectData).toMatchObject({ reasonsId: [5, 12] });
  });

  it('shows "-" on every line and "-万" to the 总工 of a project without a record', async () => {
    show(ProjectInfoSection, { userInfo: userWith('总工'), projectId });
    await until(() => mode('项目信息') === 'view');
    expect(text()).toContain('被担保债权数额(最高债权数额): -万');
    expect(text()).toContain('在建建筑物抵押范围: -');
    expect(get(proveData).projectData).toBeUndefined();
  });
});

describe('identity cards in the right-holder form', () => {
  vi.mock('$lib/webshell/ImageUtils', () => ({
    ImageUtils: {
      compressAndToBase64: async (file: File) => ({ base64: 'data:image/png;base64,' + Buffer.from(file.name).toString('base64'), file }),
      createPreviewUrl: () => 'blob:preview',
      revokePreviewUrl: () => {},
    },
  }));

  async function openForm() {
    show(ObligeeSection, { userInfo: userWith('组长'), projectId });
    await until(() => mode('权利人信息') === 'form');
    choose('idType', '身份证');
  }
  const pickSide = async (side: 'font' | 'back', name: string) => {
    const input = document.querySelector<HTMLInputElement>(`[data-testid="obligee-idcard"] input[data-side="${side}"]`)!;
    const { pickFiles, fileOf } = await import('./testing');
    pickFiles(input, [fileOf(name, 'image/png')]);
  };
  const field = (name: string) => document.querySelector<HTMLInputElement>(`[name="${name}"]`)!.value;

  it.each([
    ['a reading', () => JSON.stringify([{ Name: '王小明', IdNum: '110105199003072813' }]), '王小明', 'success:身份证识别成功'],
    ['""', () => '', '', 'error:身份证识别失败,请重新上传正确的身份证图片'],
    ['an object, not an array', () => '{"Name":"王"}', '', 'error:身份证识别失败,请重新上传正确的身份证图片'],
    ['an array without IdNum', () => '[{"Name":"王"}]', '', 'error:身份证识别失败,请重新上传正确的身份证图片'],
    ['a failed command', () => Promise.reject(new Error('down')), '', 'error:身份证识别失败,请重新上传正确的身份证图片'],
  ])('after %s the overlay is down and the message shown', async (_name, answer, name, message) => {
    shell.ocrAnswer = answer;
    await openForm();
    await pickSide('font', 'a.png');
    await pickSide('back', 'b.png');
    await until(() => toastsShown().includes(message));
    expect(field('obligeeName')).toBe(name);
    expect(get(isLoading).show).toBe(false);
    expect(shell.named('id_card_ocr')).toHaveLength(1);
  });

  // Both sides picked, then the back replaced while the first reading runs; each reading
  // answers its text after its delay (the first ends after the second).
  const replaceBackWhileReading = async (answers: (readonly [string, number])[]) => {
    let call = 0;
    shell.ocrAnswer = () => {
      const [reading, delay] = answers[call++] ?? answers[answers.length - 1];
      return new Promise((r) => setTimeout(() => r(reading), delay));
    };
    await openForm();
    await pickSide('font', 'a.png');
    await pickSide('back', 'b.png');
    await until(() => shell.named('id_card_ocr').length === 1);
    await pickSide('back', 'c.png');
    await until(() => shell.named('id_card_ocr').length === 2);
  };

  it('keeps a side replaced while a reading runs', async () => {
    const reading = JSON.stringify([{ Name: '王小明', IdNum: '110105199003072813' }]);
    await replaceBackWhileReading([[reading, 400], [reading, 50]]);
    await until(() => !get(isLoading).show && field('obligeeName') === '王小明');
    click('保存');
    await until(() => mode('权利人信息') === 'view');
    const [stored] = (await obligeeDao.getObligeeByProjectId(projectId)) as unknown as { idcard_imageList: { fileName: string }[] }[];
    expect(stored.idcard_imageList.map((i) => i.fileName)).toEqual(['a.png', 'c.png']);
  });

  it('fills the newest pair\'s reading when an older reading ends after it', async () => {
    const older = JSON.stringify([{ Name: '王小明', IdNum: '110105199003072813' }]);
    const newer = JSON.stringify([{ Name: '李秀兰', IdNum: '530102198803164417' }]);
    await replaceBackWhileReading([[older, 400], [newer, 50]]);
    await until(() => !get(isLoading).show && field('obligeeName') === '李秀兰');
    await new Promise((r) => setTimeout(r, 500)); // the older reading has ended by now
    expect([field('obligeeName'), field('obligeeId')]).toEqual(['李秀兰', '530102198803164417']);
    expect(toastsShown().filter((t) => t === 'success:身份证识别成功')).toHaveLength(1);
  });

  it('does not recognise a pair with a side whose upload failed', async () => {
    await openForm();
    shell.uploadAnswer = false;
    await pickSide('font', 'a.png');
    await until(() => shell.named('upload_file').length === 1);
    shell.uploadAnswer = true;
    await pickSide('back', 'b.png');
    await until(() => shell.named('upload_file').length === 2 && [...shell.files.keys()].length === 2);
    expect(shell.named('id_card_ocr')).toHaveLength(0);
    expect([...shell.files.keys()].some((p) => p.startsWith('varnel_saveFile/pending/varnel%2F3%2F'))).toBe(true);
  });

  it('saves the cards without their image content, and a second card of the same name gets its own object', async () => {
    await openForm();
    await pickSide('font', 'card.png');
    await pickSide('back', 'card.png');
    await until(() => field('obligeeId') === '110105199003072813');
    click('保存');
    await until(() => mode('权利人信息') === 'view');
    const [stored] = (await obligeeDao.getObligeeByProjectId(projectId)) as unknown as { idcard_imageList: Record<string, unknown>[] }[];
    expect(stored.idcard_imageList).toHaveLength(2);
    for (const item of stored.idcard_imageList) expect(item).not.toHaveProperty('imgbase64');
    expect(stored.idcard_imageList.map((i) => i.fileName)).toEqual(['card.png', 'card.png']);
    expect(new Set(stored.idcard_imageList.map((i) => i.fileUrl)).size).toBe(2);
  });

  it('a passport record without card images saves, and 取消 removes only what this visit uploaded', async () => {
    show(ObligeeSection, { userInfo: userWith('组长'), projectId });
    await until(() => mode('权利人信息') === 'form');
    choose('idType', '护照');
    const { pickFiles, fileOf } = await import('./testing');
    const input = () => document.querySelector<HTMLInputElement>('[data-testid="image-input"]')!;
    pickFiles(input(), [fileOf('p1.jpg', 'image/jpeg')]);
    await until(() => all('[data-testid="image-upload-list"] img').length === 1);
    click('保存');
    await until(() => mode('权利人信息') === 'view');
    const [stored] = (await obligeeDao.getObligeeByProjectId(projectId)) as unknown as { images: { fileUrl: string }[]; idcard_imageList: unknown[] }[];
    expect(stored.images).toHaveLength(1);
    expect(stored.idcard_imageList).toEqual([]);
    const kept = stored.images[0].fileUrl;

    // Edit: remove the stored photo and add another, then cancel.
    click('编辑');
    all<HTMLButtonElement>('[aria-label="删除图片"]')[0].click();
    pickFiles(input(), [fileOf('p2.jpg', 'image/jpeg')]);
    await until(() => shell.named('upload_file').length === 2);
    expect(shell.named('delete_file')).toHaveLength(0);
    click('取消');
    await until(() => mode('权利人信息') === 'view');
    await until(() => shell.named('delete_file').length === 1);
    expect(shell.objects.has(kept)).toBe(true);
    expect([...shell.objects.keys()]).toEqual([kept]);

    // Edit again: remove it and save: now its object goes.
    click('编辑');
    all<HTMLButtonElement>('[aria-label="删除图片"]')[0].click();
    click('保存');
    await until(() => shell.objects.size === 0);
  });
});
