import { afterEach, describe, expect, it, vi } from 'vitest';
import { exposeDataForAutomation } from './automation';

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

afterEach(() => {
  delete window.__quorvantData;
  vi.unstubAllGlobals();
});

describe('the data handle for automation', () => {
  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])('navigator.webdriver %s: offered %s', (webdriver, offered) => {
    vi.stubGlobal('navigator', { ...navigator, webdriver });
    exposeDataForAutomation();
    expect(Boolean(window.__quorvantData?.authManager)).toBe(offered);
  });
});
