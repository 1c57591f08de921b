import 'fake-indexeddb/auto';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { reasonAndProofDao } from '$lib/data/daos';
import { FakeShell, all, buttonNamed, click, fileOf, freshEachCase, pickFiles, show, text, toastsShown, until, userWith } from './testing';
import { proveData, publishProve } from './proveData';
import ProofUploadDialog from './files/ProofUploadDialog.svelte';
import RegistrationReasonSection from './registration/RegistrationReasonSection.svelte';
import { FileLedger } from './files/fileLedger';
import type { ProofEntry } from './files/uploadedFile';
import { derivedProofGroups, mergeProofGroup } from './registration/proofs';
import { pendingFileName } from '$lib/data/files/objectNames';
import { onDataNotice } from '$lib/data/notices';

vi.setConfig({ testTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));
vi.mock('$lib/webshell/ImageUtils', () => ({
  ImageUtils: {
    compressAndToBase64: async (file: File) => ({ base64: 'data:image/png;base64,' + Buffer.from(file.name).toString('base64'), file }),
    createPreviewUrl: () => 'blob:preview',
    revokePreviewUrl: () => {},
  },
}));

let shell: FakeShell;
let projectId: string;
freshEachCase('project_p', (s, id) => ((shell = s), (projectId = id)));

const PDF = 'application/pdf';
const proofInput = () => document.querySelector<HTMLInputElement>('[data-testid="proof-input"]')!;
const errorLine = () => document.querySelector('[data-testid="proof-error"]')!.textContent;

async function openDialog(kind = '林权证') {
  const sent: ProofEntry[] = [];
  show(ProofUploadDialog, { show: true, curentProofType: kind, ledger: new FileLedger(), onconfirmUpdata: (g: ProofEntry) => sent.push(g) });
  return sent;
}

describe('the proof dialog', () => {
  it.each([
    ['a PDF is listed', [fileOf('证.pdf', PDF)], ['证.pdf'], ''],
    ['a text file is refused with the error line', [fileOf('证.pdf', PDF), fileOf('说明.txt', 'text/plain')], ['证.pdf'], '文件 说明.txt 格式不支持，仅支持 jpg、png、pdf、doc、docx、xls 格式。'],
    ['21 MB is skipped without a message', [fileOf('大.pdf', PDF, 'x', 21 * 1024 * 1024)], [], ''],
    ['a photograph and a Word file are listed', [fileOf('照.jpg', 'image/jpeg'), fileOf('合同.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document')], ['照.jpg', '合同.docx'], ''],
  ])('%s', async (_name, files, listed, error) => {
    await openDialog();
    pickFiles(proofInput(), files);
    await until(() => all('[data-testid^="proof-name-"]').length === listed.length && !text().includes('读取中'));
    expect(all<HTMLInputElement>('[data-testid^="proof-name-"]').map((i) => i.value)).toEqual(listed);
    expect(errorLine()).toBe(error);
    expect(toastsShown()).toEqual([]);
  });

  it('uploads under the picked name and stores the edited one, with its local copy', async () => {
    const sent = await openDialog();
    pickFiles(proofInput(), [fileOf('scan.pdf', PDF, 'PDF!')]);
    await until(() => all('[data-testid="proof-name-0"]').length === 1);
    const name = document.querySelector<HTMLInputElement>('[data-testid="proof-name-0"]')!;
    name.value = '林权证/正本.pdf';
    name.dispatchEvent(new Event('input'));
    click('上传');
    await until(() => sent.length === 1);
    const [item] = sent[0].upFileDataArr;
    expect(sent[0].type).toBe('林权证');
    expect(item.fileName).toBe('林权证/正本.pdf');
    expect(item.fileUrl).toMatch(/^varnel\/3\/\d{4}-\d{2}-\d{2}\/[0-9a-z]+_scan\.pdf$/);
    expect(item).not.toHaveProperty('fileContent');
    expect(shell.objects.get(item.fileUrl)).toBe(btoa('PDF!'));
    // The typed name is the copy's name, kept inside its folder.
    expect([...shell.files.keys()]).toEqual(['varnel_saveFile/林权证_正本.pdf']);
  });

  it.each([
    ['answers false', false],
    ['throws', 'throw'],
  ] as const)('keeps a file whose upload %s, its copy waiting in pending under its object name', async (_how, answer) => {
    shell.uploadAnswer = answer;
    const sent = await openDialog();
    pickFiles(proofInput(), [fileOf('scan.pdf', PDF, 'PDF!'), fileOf('two.pdf', PDF, 'TWO')]);
    await until(() => all('[data-testid^="proof-name-"]').length === 2);
    click('上传');
    await until(() => sent.length === 1);
    const items = sent[0].upFileDataArr;
    expect(items.map((i) => i.fileName)).toEqual(['scan.pdf', 'two.pdf']);
    expect(shell.objects.size).toBe(0);
    const pending = [...shell.files.keys()];
    expect(pending).toEqual(items.map((i) => 'varnel_saveFile/pending/' + pendingFileName(i.fileUrl)));
    expect(shell.files.get(pending[0])).toBe(btoa('PDF!'));
  });

  it('asks for a kind and files before uploading', async () => {
    await openDialog('');
    click('上传');
    expect(toastsShown()).toEqual(['error:请选择文件类别和上传文件']);
    expect(shell.named('upload_file')).toHaveLength(0);
  });
});

describe('proof groups', () => {
  const file = (fileName: string) => ({ fileName, type: PDF, fileUrl: 'varnel/3/2026-01-01/x_' + fileName, date: '2026-01-01' });

  it('merges into the group of the same kind, skipping names already there', () => {
    const warn = vi.mocked(console.warn);
    const list = [{ type: '林权证', upFileDataArr: [file('a.pdf')], hasUpload: true }];
    expect(mergeProofGroup(list, { type: '林权证', upFileDataArr: [file('a.pdf')] })).toBe(list);
    expect(warn).toHaveBeenCalledWith('所有文件已存在，将不进行添加。');
    const merged = mergeProofGroup(list, { type: '林权证', upFileDataArr: [file('a.pdf'), file('b.pdf')] });
    expect(merged[0].upFileDataArr.map((f) => f.fileName)).toEqual(['a.pdf', 'b.pdf']);
    expect(mergeProofGroup(list, { type: '其他', upFileDataArr: [file('c.pdf')] })[1]).toMatchObject({ type: '其他', hasUpload: false });
  });

  it('derives the groups of the right holder and the obligor, leaving out empty ones', () => {
    expect(derivedProofGroups({ obligee: { selectedIdType: '营业执照', images: [file('照.jpg')], idcard_imageList: [] }, obligor: undefined })).toEqual([
      { type: '权利人营业执照', upFileDataArr: [file('照.jpg')], hasUpload: true },
    ]);
  });
});

describe('the registration section', () => {
  const addProof = async (button: string, files: File[], kind?: string) => {
    click(button);
    if (kind) {
      document.querySelector<HTMLButtonElement>('[data-testid="proof-dialog"] button.flex.h-10')!.click();
      flushSync();
      buttonNamed(kind)!.click();
      flushSync();
    }
    pickFiles(proofInput(), files);
    await until(() => all('[data-testid^="proof-name-"]').length === files.length);
    click('上传');
    await until(() => !document.querySelector('[data-testid="proof-dialog"]'));
  };
  const mode = () => document.querySelector<HTMLElement>('[data-section="登记原因及证明"]')?.dataset.mode;

  it('stores a 林权证 and a supplementary group, drops an unsaved group on 取消, and removes a stored file with one update and, on save, one delete', async () => {
    show(RegistrationReasonSection, { userInfo: userWith('组长'), projectId });
    await until(() => mode() === 'form');
    await addProof('添加证明文件', [fileOf('林.pdf', PDF)], '林权证');
    await addProof('添加补充材料', [fileOf('补.pdf', PDF)]);
    click('提交');
    await until(() => mode() === 'view');
    let [stored] = (await reasonAndProofDao.getReasonAndProofByProjectId(projectId)) as unknown as { _rev: string; resonList: ProofEntry[] }[];
    expect(stored.resonList.map((g) => [g.type, g.hasUpload, g.upFileDataArr.length])).toEqual([
      ['林权证', true, 1],
      ['其他', true, 1],
    ]);
    expect(get(proveData).resonData).toMatchObject({ resonList: stored.resonList });

    // An unsaved group, and a file added to a saved one, go with 取消 (and their objects too).
    click('编辑');
    await addProof('添加证明文件', [fileOf('税.pdf', PDF)], '完税证明');
    await addProof('添加证明文件', [fileOf('林2.pdf', PDF)], '林权证');
    click('取消');
    await until(() => mode() === 'view');
    expect(text()).not.toContain('完税证明');
    expect(text()).not.toContain('林2.pdf');
    await until(() => shell.named('delete_file').length === 2);

    // Removing a stored file: the record is updated at once, the object deleted on save.
    click('编辑');
    const rev = Number(stored._rev.split('-')[0]);
    const deletes = shell.named('delete_file').length;
    const remove = all<HTMLImageElement>('img[alt="删除"]')[0].closest('button')!;
    remove.click();
    flushSync();
    click('确定');
    // The confirmation closes once the immediate update has been stored.
    await until(() => !text().includes('林.pdf') && !text().includes('确定删除？'));
    [stored] = (await reasonAndProofDao.getReasonAndProofByProjectId(projectId)) as unknown as { _rev: string; resonList: ProofEntry[] }[];
    expect(Number(stored._rev.split('-')[0])).toBe(rev + 1);
    expect(stored.resonList[0].upFileDataArr).toEqual([]);
    expect(shell.named('delete_file')).toHaveLength(deletes);
    click('提交');
    await until(() => mode() === 'view');
    await until(() => shell.named('delete_file').length === deletes + 1);
  });

  it('replacing a saved proof and submitting is no other device\'s change', async () => {
    const heard: unknown[] = [];
    const stop = onDataNotice((notice) => heard.push(notice));
    show(RegistrationReasonSection, { userInfo: userWith('组长'), projectId });
    await until(() => mode() === 'form');
    await addProof('添加证明文件', [fileOf('旧.pdf', PDF)], '林权证');
    click('提交');
    await until(() => mode() === 'view' && text().includes('旧.pdf'));
    click('编辑');
    all<HTMLImageElement>('img[alt="删除"]')[0].closest('button')!.click();
    flushSync();
    click('确定');
    // The removal is stored at once and the confirmation closes; the form goes on from that revision.
    await until(() => !text().includes('旧.pdf') && !text().includes('确定删除？'));
    await addProof('添加证明文件', [fileOf('新.pdf', PDF)], '林权证');
    click('提交');
    await until(() => mode() === 'view' && text().includes('新.pdf'));
    stop();
    expect(heard).toEqual([]);
    const [stored] = (await reasonAndProofDao.getReasonAndProofByProjectId(projectId)) as unknown as { resonList: ProofEntry[] }[];
    expect(stored.resonList.map((g) => [g.type, g.upFileDataArr.map((f) => f.fileName)])).toEqual([['林权证', ['新.pdf']]]);
  });

  it('lists the photographs of the right holder read-only, following the store', async () => {
    show(RegistrationReasonSection, { userInfo: userWith('总工'), projectId });
    await until(() => mode() === 'view');
    publishProve('obligeeData', { selectedIdType: '营业执照', images: [{ fileName: '执照.jpg', type: 'image/jpeg', fileUrl: 'varnel/3/d/x_执照.jpg', date: 'd' }] });
    await until(() => text().includes('权利人营业执照') && text().includes('执照.jpg'));
    expect(buttonNamed('编辑')).toBeUndefined();
  });
});
