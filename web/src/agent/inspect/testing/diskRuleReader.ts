/** Test helper: project rules read straight from the disk (a missing folder lists as empty). */
import { readdirSync, readFileSync } from 'node:fs';
import type { RuleReader } from '../../prompt/projectRules';

export const diskRuleReader: RuleReader = {
  readText: async (path) => readFileSync(path, 'utf8'),
  listDir: async (path) => {
    try {
      return readdirSync(path, { withFileTypes: true }).map((e) => ({ name: e.name, isDir: e.isDirectory() }));
    } catch {
      return [];
    }
  },
};
