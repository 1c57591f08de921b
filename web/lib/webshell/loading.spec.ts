import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { isLoading } from './loading';

describe('isLoading', () => {
  beforeEach(() => isLoading.hide());

  it.each([
    ['show without text', () => isLoading.show(), { show: true, text: '' }],
    ['show with text', () => isLoading.show('保存中...'), { show: true, text: '保存中...' }],
    ['update while hidden shows the overlay', () => isLoading.update('上传中'), { show: true, text: '上传中' }],
    ['set(false) clears the text by default', () => isLoading.set(false), { show: false, text: '' }],
    ['set(true, text)', () => isLoading.set(true, '加载中'), { show: true, text: '加载中' }]
  ])('%s', (_name, act, expected) => {
    act();
    expect(get(isLoading)).toEqual(expected);
  });

  it('starts hidden with an empty text', () => {
    expect(get(isLoading)).toEqual({ show: false, text: '' });
  });

  it('one hide ends every earlier show and resets the text', () => {
    isLoading.show('a');
    isLoading.show('b');
    isLoading.update('c');
    isLoading.hide();
    expect(get(isLoading)).toEqual({ show: false, text: '' });
  });
});
