// @vitest-environment node
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import type { Tree } from '../src/core/i18n/bundle';
import { enUS } from '../src/core/i18n/enUS';
import { zhCN } from '../src/core/i18n/zhCN';
import { bundle, languageTexts, localeTexts } from './localeTexts';

const LOCALES = fileURLToPath(new URL('../src/locales', import.meta.url));

const dirs: string[] = [];
function fixture(files: Record<string, string>): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-locales-'));
  dirs.push(dir);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}
afterEach(() => {
  for (const dir of dirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
});

describe('languageTexts', () => {
  it.each([
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ])('gives the page the same %s tree as merging the files one by one', (language, inPage) => {
    const read = (name: string) => JSON.parse(fs.readFileSync(path.join(LOCALES, name), 'utf8')) as Tree;
    const fragments = Object.fromEntries(
      fs
        .readdirSync(LOCALES)
        .filter((name) => name.endsWith(`.${language}.json`))
        .map((name) => [name, read(name)]),
    );
    const expected = bundle(read(`${language}.json`), fragments);
    expect(languageTexts(LOCALES, language).texts).toEqual(expected);
    expect(inPage).toEqual(expected);
  });

  it('merges areas over the base in file-name order and names the files it read', () => {
    const dir = fixture({
      'en-US.json': '{"common": {"ok": "OK"}}',
      'b.en-US.json': '{"common": {"group": {"two": "2"}}}',
      'a.en-US.json': '{"common": {"group": {"one": "1"}}, "area": {"title": "Area"}}',
      'a.zh-CN.json': '{"common": {"ok": "好"}}',
    });
    const { texts, files } = languageTexts(dir, 'en-US');
    expect(texts).toEqual({ common: { ok: 'OK', group: { one: '1', two: '2' } }, area: { title: 'Area' } });
    expect(files.map((f) => path.basename(f))).toEqual(['en-US.json', 'a.en-US.json', 'b.en-US.json']);
  });

  it.each([
    [
      'a key defined twice',
      { 'en-US.json': '{"a": {"b": "x"}}', 'z.en-US.json': '{"a": {"b": "y"}}' },
      'en-US',
      /a\.b is defined twice/,
    ],
    [
      'a text that is also a group',
      { 'en-US.json': '{"a": "x"}', 'z.en-US.json': '{"a": {"b": "y"}}' },
      'en-US',
      /a is both a text and a group/,
    ],
    [
      'a file that is not JSON',
      { 'en-US.json': '{}', 'z.en-US.json': '{"a": ' },
      'en-US',
      /locale file z\.en-US\.json/,
    ],
    ['a language without its base file', { 'x.fr-FR.json': '{}' }, 'fr-FR', /no texts for fr-FR/],
    ['a name that is not a language', { 'en-US.json': '{}' }, '../en-US', /not a language tag/],
  ])('refuses %s', (_name, files, language, message) => {
    expect(() => languageTexts(fixture(files), language)).toThrow(message);
  });
});

describe('localeTexts', () => {
  it('serves a language as a module whose texts are its tree, and watches its files', async () => {
    const dir = fixture({
      'en-US.json': '{"common": {"ok": "好 \\\\ \\"q\\""}}',
      'a.en-US.json': '{"area": {"t": "T"}}',
    });
    const plugin = localeTexts(dir);
    const resolveId = plugin.resolveId as (id: string) => string | null;
    const load = plugin.load as (this: { addWatchFile(file: string): void }, id: string) => string | null;
    const id = resolveId('virtual:locale-texts/en-US');
    expect(resolveId('./other')).toBeNull();
    const watched: string[] = [];
    const code = load.call({ addWatchFile: (file) => watched.push(path.basename(file)) }, id as string) as string;
    const module = (await import(`data:text/javascript,${encodeURIComponent(code)}`)) as { texts: Tree };
    expect(module.texts).toEqual({ common: { ok: '好 \\ "q"' }, area: { t: 'T' } });
    expect(watched.sort()).toEqual(['a.en-US.json', 'en-US.json']);
  });
});
