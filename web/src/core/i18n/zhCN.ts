import base from '../../locales/zh-CN.json';
import { bundle, type Tree } from './bundle';

/** The Simplified Chinese texts; loaded only when that language is chosen. */
export const zhCN: Tree = bundle(
  base as Tree,
  import.meta.glob<Tree>('../../locales/*.zh-CN.json', { eager: true, import: 'default' }),
);
