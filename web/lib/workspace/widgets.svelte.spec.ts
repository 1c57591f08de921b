import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { show, unmountAll, all } from './testing';
import { orDash, pickerDateText, rangeDateText } from './widgets/format';
import CheckboxGroupWithOther from './widgets/CheckboxGroupWithOther.svelte';
import DatePicker from './widgets/DatePicker.svelte';
import { clampZoom, wheelZoom } from './files/imageViewer';
import { isImageName, localCopyName } from './files/storedFiles';

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

afterEach(() => unmountAll());

describe('display rules', () => {
  it.each([
    ['', '-'],
    [undefined, '-'],
    [0, '-'],
    [false, '-'],
    ['林', '林'],
  ])('orDash(%j) is %j', (value, shown) => expect(orDash(value)).toBe(shown));

  it.each([
    ['2024-5-1', '2024-05-01'],
    ['2024-05-01', '2024-05-01'],
    ['', ''],
    ['no date', ''],
  ])('the date field shows %j as %j', (value, shown) => expect(pickerDateText(value)).toBe(shown));

  it('the range field shows a stored date with dashes, an empty one as nothing', () => {
    expect(rangeDateText('2024-05-01')).toBe('2024-05-01');
    expect(rangeDateText('')).toBe('');
  });

  it.each([
    ['varnel/3/d/x_A.PNG', true],
    ['varnel/3/d/x_b.jpeg', true],
    ['varnel/3/d/x_c.docx', false],
    ['varnel/3/d/noextension', false],
  ])('%s opens in the viewer: %s', (name, image) => expect(isImageName(name)).toBe(image));

  it.each([
    ['正本.pdf', '正本.pdf'],
    ['../../etc/passwd', '.._.._etc_passwd'],
    ['..', '_'],
    ['a\\b', 'a_b'],
  ])('a local copy named %j stays in its folder as %j', (name, safe) => expect(localCopyName(name)).toBe(safe));

  it('keeps the viewer zoom within 0.5 to 3 however many wheel steps', () => {
    let zoom = 1;
    for (let i = 0; i < 50; i++) zoom = wheelZoom(zoom, -1);
    expect(zoom).toBe(3);
    for (let i = 0; i < 50; i++) zoom = wheelZoom(zoom, 1);
    expect(zoom).toBe(0.5);
    expect(clampZoom(10)).toBe(3);
  });
});

describe('CheckboxGroupWithOther', () => {
  const options = () => ['甲', '其他'].map((label, id) => ({ id, label, checked: false }));
  const otherInput = () => document.querySelector<HTMLInputElement>('input[placeholder="请输入其他登记类型"]');

  it('shows a stored other-text with 其他 unticked, and unticking 其他 clears it', () => {
    const props = $state({ title: '登记类型', options: options(), other: '旧' });
    show(CheckboxGroupWithOther, props);
    expect(otherInput()!.value).toBe('旧');
    const box = all<HTMLInputElement>('input[type="checkbox"]')[1];
    box.click();
    flushSync();
    box.click();
    flushSync();
    expect(otherInput()).toBeNull();
    expect(document.body.textContent).toContain('(可多选)');
  });
});

describe('DatePicker', () => {
  it('shows the placeholder when empty, and opens once for two quick clicks', async () => {
    vi.useFakeTimers();
    const showPicker = vi.fn();
    HTMLInputElement.prototype.showPicker = showPicker;
    show(DatePicker, { value: '' });
    const field = document.querySelector<HTMLButtonElement>('[data-testid="date-picker"]')!;
    expect(field.textContent).toContain('请选择日期');
    field.click();
    field.click();
    await vi.advanceTimersByTimeAsync(100);
    expect(showPicker).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(400);
    field.click();
    await vi.advanceTimersByTimeAsync(10);
    expect(showPicker).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });
});
