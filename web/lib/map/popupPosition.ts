// Where a popup anchored to a row goes: 12 px right of the row, `below` px under its
// top; 4 px left of the row when it would leave the window, and moved up to end 4 px
// above the window's bottom.
export function menuPosition(
  row: { left: number; right: number; top: number },
  popup: { width: number; height: number },
  windowWidth: number,
  windowHeight: number,
  below = 0,
): { left: number; top: number } {
  let left = row.right + 12;
  if (left + popup.width > windowWidth) left = row.left - popup.width - 4;
  let top = row.top + below;
  if (top + popup.height > windowHeight - 4) top = windowHeight - 4 - popup.height;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}
