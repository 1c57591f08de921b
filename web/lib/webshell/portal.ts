import type { Action } from 'svelte/action';

function moveTo(node: HTMLElement, selector: string): void {
  const target = document.querySelector(selector);
  if (target) target.appendChild(node);
}

/** Moves an overlay into the page shell's "#portal" (or another target) so no scrolling container clips it. */
export const portal: Action<HTMLElement, string | undefined> = (node, selector = 'body') => {
  moveTo(node, selector);
  return {
    update(next = 'body') {
      selector = next;
      moveTo(node, selector);
    },
    destroy() {
      node.remove();
    }
  };
};
