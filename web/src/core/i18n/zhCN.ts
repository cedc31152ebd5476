import { texts } from 'virtual:locale-texts/zh-CN';
import type { Tree } from './bundle';

/** The Simplified Chinese texts, merged by the build as the English ones; loaded only when chosen. */
export const zhCN: Tree = texts;
