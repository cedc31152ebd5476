import { bundledPrefixLoader, loadComposerPrefixes } from './composerPrefixes';
import { splitFileReferences } from './fileReferences';
import { normalizeTitle, titleFromMessage } from './sessionTitles';
import { tagSlug, normalizeTagName } from './tagNames';

beforeAll(async () => {
  await loadComposerPrefixes(bundledPrefixLoader);
});

test.each([
  ['@src/main.rs fix this', 'main.rs fix this'],
  ['look at @"docs/My Notes.md":L3-L9 please', 'look at My Notes.md:3-9 please'],
  ['see @lib/ and @a.ts:L4', 'see lib/ and a.ts:4'],
  ['@uploads/att-20240101120000-photo-x7.png', 'photo.png'],
  ['@uploads/att-20240101120000-photo.PNG', 'Image'],
  ['@uploads/att-20240101120000-report.pdf', 'Attachment'],
  ['@a/paste-20240101120000-notes.txt @b/att-20240101120000-c-ab.md', 'notes.txt c.md'],
  ['summarise @uploads/att-20240101120000-photo-x7.png', 'summarise'],
  ['mail me@example.com now', 'mail me@example.com now'],
  ['Use the "Writer" skill (skill id: writer) to:\nDraft a note', 'Draft a note'],
  ['Use the "Writer" skill (skill id: writer) to:   ', 'Writer'],
  ['a'.repeat(60), 'a'.repeat(40)],
])('the title of %j is %j', (text, title) => {
  expect(titleFromMessage(text)).toBe(title);
});

test('a blank title falls back to the default one', () => {
  expect(normalizeTitle(' \n ')).toBe('Local conversation');
});

test('file references: bare "/" and references glued to words are text; ranges are parsed', () => {
  expect(splitFileReferences('x @/ y')).toEqual([{ kind: 'text', text: 'x @/ y' }]);
  expect(splitFileReferences('(@a/b.ts:L2-5)')).toEqual([
    { kind: 'text', text: '(' },
    { kind: 'ref', raw: '@a/b.ts:L2-5', path: 'a/b.ts', isDir: false, fromLine: 2, toLine: 5 },
    { kind: 'text', text: ')' },
  ]);
  expect(splitFileReferences('@dir/，好')[0]).toEqual({ kind: 'ref', raw: '@dir/', path: 'dir', isDir: true });
  expect(splitFileReferences('@a.ts!')).toEqual([{ kind: 'text', text: '@a.ts!' }]);
});

test.each([
  ['  Big   Project ', 'Big Project', 'big project'],
  ['ÄRGER', 'ÄRGER', 'ärger'],
  ['abcdefghijklmnopqrstuvwxy', 'abcdefghijklmnopqrst', 'abcdefghijklmnopqrst'],
])('tag name %j is stored as %j with slug %j', (raw, name, slug) => {
  expect(normalizeTagName(raw)).toBe(name);
  expect(tagSlug(normalizeTagName(raw))).toBe(slug);
});
