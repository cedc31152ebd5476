import base from '../../locales/en-US.json';
import { bundle, type Tree } from './bundle';

/** The English texts; always in the page, as every other language falls back to them. */
export const enUS: Tree = bundle(
  base as Tree,
  import.meta.glob<Tree>('../../locales/*.en-US.json', { eager: true, import: 'default' }),
);
