// The north-arrow images: the default one and the 24 styles 指北针1 … 指北针24.
import compass0 from './assets/compass/compass0.svg';

export interface CompassStyle {
  image: string;
  name: string;
}

const files = import.meta.glob<string>('./assets/compass/compass*.svg', { eager: true, import: 'default' });
const imageOf = (n: number): string => files[`./assets/compass/compass${n}.svg`];

export const DEFAULT_COMPASS_IMAGE = compass0;
export const COMPASS_STYLES: readonly CompassStyle[] = Array.from({ length: 24 }, (_, i) => ({ image: imageOf(i + 1), name: `指北针${i + 1}` }));
/** The arrow the location map's export draws. */
export const MAP_EXPORT_COMPASS = COMPASS_STYLES[2];
