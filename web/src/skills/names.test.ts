import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { normalizeSkillFilePath, skillFolderName, skillIdFromName } from './names';

// The case table the native rules run too (native/skills/skill_names_test.cc).
interface IdRow {
  input: string;
  native: string | null;
  fromName: string;
  folder: string;
}
interface FileRow {
  input: string;
  native: string | null;
  normalized: string | null;
}
const table = JSON.parse(readFileSync(resolve(__dirname, '../../../tests/corpus/skills/names.json'), 'utf8')) as {
  skillIds: IdRow[];
  fileNames: FileRow[];
};

// The native id rule, as the table states it: only these pass unchanged.
const nativeId = /^[A-Za-z0-9_-]{1,64}$/;

describe('skill ids', () => {
  test.each(table.skillIds)('$input', (row) => {
    expect(skillIdFromName(row.input)).toBe(row.fromName);
    expect(skillFolderName(row.input)).toBe(row.folder);
  });

  test.each(table.skillIds.filter((row) => row.fromName !== ''))(
    'the id made of $input is its own folder name and a native id',
    (row) => {
      expect(skillFolderName(row.fromName)).toBe(row.fromName);
      expect(row.fromName).toMatch(nativeId);
    },
  );

  test('a folder name is stable under a second pass', () => {
    for (const row of table.skillIds) expect(skillFolderName(row.folder)).toBe(row.folder);
  });
});

describe('skill file paths', () => {
  test.each(table.fileNames)('$input', (row) => {
    expect(normalizeSkillFilePath(row.input)).toBe(row.normalized);
  });

  test('a path the native rule accepts as written is taken unchanged', () => {
    for (const row of table.fileNames.filter((r) => r.native !== null && r.native.trim() === r.native)) {
      expect(normalizeSkillFilePath(row.input)).toBe(row.native);
    }
  });

  test.each([
    [undefined, null],
    [null, null],
    [42, '42'],
    ['  references\\api.md  ', 'references/api.md'],
  ])('the value %j as text', (value, expected) => {
    expect(normalizeSkillFilePath(value)).toBe(expected);
  });
});
