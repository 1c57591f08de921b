// Every test starts with the page shell's overlay target, as in the built pages.
import { afterEach, beforeEach } from 'vitest';

beforeEach(() => {
  document.body.innerHTML = '<div style="display: contents"></div><div id="portal"></div>';
});

afterEach(() => {
  document.body.innerHTML = '';
  document.body.className = '';
});
