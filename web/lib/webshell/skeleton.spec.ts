import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it } from 'vitest';
import SkeletonProbe from './fixtures/SkeletonProbe.svelte';

describe('the UI library under Svelte 5', () => {
  it('renders its app shell and a tab group that switches panels', () => {
    const c = mount(SkeletonProbe, { target: document.body });
    flushSync();
    expect(document.getElementById('appShell')).not.toBeNull();
    const tabs = [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
    expect(tabs.map((t) => t.textContent!.trim())).toEqual(['项目', '花名册']);
    expect(document.querySelector('[data-testid="panel"]')!.textContent).toBe('projects');
    tabs[1].querySelector('input')!.click();
    flushSync();
    expect(document.querySelector('[data-testid="panel"]')!.textContent).toBe('roster');
    unmount(c);
  });
});
