import tippy, { type Props } from 'tippy.js';
import 'tippy.js/dist/tippy.css';
import type { Action } from 'svelte/action';

/** Tooltip options; the content is plain text (it often comes from user data such as file names). */
export type TooltipSettings = Omit<Partial<Props>, 'content' | 'allowHTML'> & { content: string };

function props(settings: TooltipSettings): Partial<Props> {
  return {
    appendTo: () => document.getElementById('portal') ?? document.body,
    ...settings,
    content: String(settings.content ?? ''),
    // Never read the content as markup.
    allowHTML: false
  };
}

export const tooltip: Action<HTMLElement, TooltipSettings> = (node, settings) => {
  const instance = tippy(node, props(settings));
  return {
    update(next) {
      instance.setProps(props(next));
    },
    // A tooltip that is open when its node goes must not stay behind in the portal.
    destroy() {
      instance.destroy();
    }
  };
};
