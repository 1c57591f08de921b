// Every test starts with the page shell's overlay target, as in the built pages.
import { afterEach, beforeEach } from 'vitest';

// jsdom has no Web Animations; transitions only need an animation that never ends.
const inDom = typeof window !== 'undefined';

if (inDom && !Element.prototype.animate) {
  Element.prototype.animate = function () {
    return {
      cancel() {},
      finish() {},
      play() {},
      pause() {},
      onfinish: null,
      currentTime: 0,
      finished: new Promise(() => {})
    } as unknown as Animation;
  };
}

// jsdom has no media queries; nothing here prefers reduced motion.
if (inDom && !window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener() {},
      removeListener() {},
      addEventListener() {},
      removeEventListener() {},
      dispatchEvent: () => false
    }) as MediaQueryList;
}

beforeEach(() => {
  if (!inDom) return;
  document.body.innerHTML = '<div style="display: contents"></div><div id="portal"></div>';
});

afterEach(() => {
  if (!inDom) return;
  document.body.innerHTML = '';
  document.body.className = '';
});
