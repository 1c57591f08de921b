// The scale denominator of zoom 0 for 256-pixel tiles, halved per zoom level.
const ZOOM0_DENOMINATOR = 559082264.028;

export function scaleText(zoom: number, locale?: string): string {
  return '1:' + Math.round(ZOOM0_DENOMINATOR / 2 ** zoom).toLocaleString(locale);
}
