/** An option of a drop-down list. */
export interface SelectOption {
  name: string;
  value: unknown;
}

export const LIST_MAX_HEIGHT = 320;
const BOTTOM_RESERVE = 64;

/** The option list's maximum height in px: 320, or 0.9 of the room below the trigger when that is less. */
export function listMaxHeight(windowHeight: number, triggerBottom?: number): number {
  if (triggerBottom === undefined) return LIST_MAX_HEIGHT;
  const free = windowHeight - triggerBottom - BOTTOM_RESERVE;
  return free < LIST_MAX_HEIGHT ? Math.max(0, 0.9 * free) : LIST_MAX_HEIGHT;
}

/** Options whose name contains the search text, ignoring case; an empty search keeps all. */
export function filterOptions<T extends SelectOption>(options: readonly T[], search: string): T[] {
  if (search === '') return [...options];
  const needle = search.toLowerCase();
  return options.filter((option) => String(option.name).toLowerCase().includes(needle));
}

/** True once the list is scrolled to its end. */
export function reachedEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollTop + clientHeight >= scrollHeight;
}

/** The scroll offset that puts an option in the middle of the list. */
export function centredScrollTop(optionTop: number, optionHeight: number, listHeight: number): number {
  return Math.max(0, optionTop - (listHeight - optionHeight) / 2);
}
