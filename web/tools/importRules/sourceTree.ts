import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { SourceFile } from './check';

/** The web folder this tool sits in. */
export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** Every module under the given folders of the web root (JSON files with no text: they import nothing). */
export function readSourceTree(folders: readonly string[], root = WEB_ROOT): SourceFile[] {
  const files: SourceFile[] = [];
  const walk = (folder: string) => {
    for (const entry of fs.readdirSync(path.join(root, folder), { withFileTypes: true })) {
      const relative = `${folder}/${entry.name}`;
      if (entry.isDirectory()) walk(relative);
      else if (/\.(ts|tsx|mjs|js)$/.test(entry.name))
        files.push({ path: relative, text: fs.readFileSync(path.join(root, relative), 'utf8') });
      else if (entry.name.endsWith('.json')) files.push({ path: relative, text: '' });
    }
  };
  for (const folder of folders) walk(folder);
  return files;
}
