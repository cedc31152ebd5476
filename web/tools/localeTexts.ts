import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import type { Tree } from '../src/core/i18n/bundle';

/** `texts` of `virtual:locale-texts/<language>` is that language's whole tree of texts. */
const LOCALE_TEXTS = 'virtual:locale-texts/';
/** Where the page's locale files are. */
const LOCALES = fileURLToPath(new URL('../src/locales', import.meta.url));
const RESOLVED = `\0${LOCALE_TEXTS}`;

function readTree(file: string): Tree {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8')) as Tree;
  } catch (error) {
    throw new Error(`locale file ${path.basename(file)}: ${error instanceof Error ? error.message : String(error)}`, {
      cause: error,
    });
  }
}

function mergeInto(target: Tree, source: Tree, where: string): void {
  for (const [key, value] of Object.entries(source)) {
    const current = target[key];
    if (typeof value === 'object' && value !== null) {
      if (current === undefined) target[key] = {};
      else if (typeof current === 'string') throw new Error(`locale key ${where}${key} is both a text and a group`);
      mergeInto(target[key] as Tree, value, `${where}${key}.`);
    } else {
      if (current !== undefined) throw new Error(`locale key ${where}${key} is defined twice`);
      target[key] = value;
    }
  }
}

/**
 * One language's texts: its base file with the feature areas' files merged over it, in path
 * order. Feature areas keep their texts in "locales/<area>.<language>.json", holding whole
 * namespaces or parts of them.
 */
export function bundle(base: Tree, fragments: Record<string, Tree>): Tree {
  const merged: Tree = structuredClone(base);
  for (const [, tree] of Object.entries(fragments).sort(([a], [b]) => a.localeCompare(b))) mergeInto(merged, tree, '');
  return merged;
}

/**
 * One language's texts as the page gets them: "<language>.json" with every feature area's
 * "<area>.<language>.json" merged over it, in file-name order. Also answers the files read.
 */
export function languageTexts(dir: string, language: string): { texts: Tree; files: string[] } {
  if (!/^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*$/.test(language)) throw new Error(`not a language tag: ${language}`);
  const base = path.join(dir, `${language}.json`);
  if (!fs.existsSync(base)) throw new Error(`no texts for ${language} in ${dir}`);
  const suffix = `.${language}.json`;
  const areas = fs
    .readdirSync(dir)
    .filter((name) => name.endsWith(suffix) && name.length > suffix.length)
    .sort((a, b) => a.localeCompare(b))
    .map((name) => path.join(dir, name));
  const fragments: Record<string, Tree> = {};
  for (const file of areas) fragments[path.basename(file)] = readTree(file);
  return { texts: bundle(readTree(base), fragments), files: [base, ...areas] };
}

/**
 * Merges each language's text files when the page is built rather than each time it starts:
 * the page gets one tree, parsed from one JSON string, and a key defined twice fails the build.
 */
export function localeTexts(dir: string = LOCALES): Plugin {
  return {
    name: 'qv-locale-texts',
    resolveId: (id) => (id.startsWith(LOCALE_TEXTS) ? `\0${id}` : null),
    load(id) {
      if (!id.startsWith(RESOLVED)) return null;
      const { texts, files } = languageTexts(dir, id.slice(RESOLVED.length));
      for (const file of files) this.addWatchFile(file);
      // A JSON string the engine parses in one go is quicker to start than the same object literal.
      return `export const texts = JSON.parse(${JSON.stringify(JSON.stringify(texts))});\n`;
    },
  };
}
