import { texts } from 'virtual:locale-texts/en-US';
import type { Tree } from './bundle';

/**
 * The English texts; always in the page, as every other language falls back to them. The build
 * merges "locales/en-US.json" and the feature areas' "locales/<area>.en-US.json" into this one tree.
 */
export const enUS: Tree = texts;
