import { describe, expect, it } from 'vitest';
import {
  SkillError,
  formatSkillError,
  parseSkillMd,
  renderSkillMd,
  stripLeadingFrontmatter,
  type SkillFrontmatter,
} from './skillMd';

function fm(text: string) {
  return parseSkillMd(`---\nname: demo\n${text}\n---\nBody`).frontmatter;
}

function errorOf(run: () => unknown): SkillError {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(SkillError);
    return error as SkillError;
  }
  throw new Error('expected a SkillError');
}

describe('parseSkillMd', () => {
  it('reads the name into an id and trims the body', () => {
    const parsed = parseSkillMd('---\nname: My Cool_Skill\n---\nBody');
    expect(parsed.frontmatter).toEqual({ name: 'my-cool-skill', description: '' });
    expect(parsed.body).toBe('Body');
    expect(parseSkillMd('---\nname: Data & Charts!\n---\n').frontmatter.name).toBe('data-charts');
  });

  it('accepts a BOM, CRLF line ends and a "..." closing line', () => {
    const dashes = parseSkillMd('---\nname: a\ndescription: d\n---\n\n\nText\n');
    const dots = parseSkillMd('\uFEFF---\r\nname: a\r\ndescription: d\r\n...  \r\n\r\nText\r\n');
    expect(dots).toEqual(dashes);
    expect(dots.body).toBe('Text');
  });

  it.each([
    ['\n---\nname: a\n---\n', 'missingFrontmatter', 'SKILL.md has no frontmatter (it must start with ---)'],
    ['---\nname: a\n--\nbody', 'unclosedFrontmatter', 'The SKILL.md frontmatter is not closed properly'],
    ['---\nname: !!!\n---\n', 'invalidId', 'Invalid skill id: !!! (letters, digits and hyphens only)'],
    ['---\ndescription: x\n---\n', 'missingName', 'SKILL.md has no name'],
  ])('refuses %j with %s', (text, code, message) => {
    const error = errorOf(() => parseSkillMd(text));
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    expect(formatSkillError(error, 'fallback')).toBe(message);
  });

  it('falls back to the given name and lets the file name win over it', () => {
    expect(parseSkillMd('---\ndescription: x\n---\n', { fallbackName: 'Folder Name' }).frontmatter.name).toBe(
      'folder-name',
    );
    expect(parseSkillMd('---\nname: real\n---\n', { fallbackName: 'folder' }).frontmatter.name).toBe('real');
  });

  it.each([
    ['description: >\n  first\n  second\n\n  third', 'first second\nthird'],
    ['description: |\n  first\n  second\n\n  third', 'first\nsecond\n\nthird'],
    ['description: |+\n  first\n  second\n\n  third', 'first\nsecond\n\nthird\n'],
    ['description: |-\n    deep\n      deeper', 'deep\n  deeper'],
    ['description: |2\n    kept indent', '  kept indent'],
    ['description: >\n  a\n\n\n  b', 'a\n\nb'],
    ['description: text # note', 'text'],
    ['description: "text # inside"', 'text # inside'],
    ['description: a#b', 'a#b'],
    ["description: 'it''s'", "it's"],
    ['description: "line\\nnext \\"q\\" \\\\"', 'line\nnext "q" \\'],
    ['description: one\n  two\n  three', 'one two three'],
    ['description: first\ndescription: second', 'second'],
    ['# a comment line\ndescription: x\n  # a comment between\n  more', 'x more'],
    ['description: x\n  key: y', 'x'],
  ])('scalar %j', (text, description) => {
    expect(fm(text).description).toBe(description);
  });

  it.each([
    ['paths: [src/**/*.ts, docs/*.md]', ['src/**/*.ts', 'docs/*.md']],
    ['paths:\n  - src/**/*.ts\n  - docs/*.md # a note', ['src/**/*.ts', 'docs/*.md']],
    ['globs: "*.py" \'*.pyi\'', ['*.py', '*.pyi']],
    ['paths: []', undefined],
    ['paths:\n  not an item', undefined],
  ])('paths %j', (text, paths) => {
    expect(fm(text).paths).toEqual(paths);
  });

  it('reads tools, permissions, booleans and keeps unknown keys', () => {
    const f = parseSkillMd(
      [
        '---',
        'name: x',
        'when-to-use: first',
        'whenToUse: second',
        'allowedTools: [a]',
        'allowed-tools: run_shell, read_file',
        'permissions: [fs_read, teleport, network]',
        'disable-model-invocation: Yes',
        'license: MIT',
        'empty:',
        'version: "2"',
        '---',
        '',
      ].join('\n'),
    );
    expect(f.frontmatter).toEqual({
      name: 'x',
      description: '',
      whenToUse: 'first',
      version: '2',
      allowedTools: ['run_shell', 'read_file'],
      permissions: ['fs_read', 'network'],
      disableModelInvocation: true,
    });
    expect(f.extra).toEqual({ license: 'MIT' });
    expect(fm('disable-model-invocation: maybe').disableModelInvocation).toBeUndefined();
    expect(fm('disable-model-invocation: "no"').disableModelInvocation).toBe(false);
  });
});

describe('renderSkillMd', () => {
  it('writes fields quoted, multi-line values as blocks, and leaves tools and permissions out', () => {
    const text = renderSkillMd(
      {
        name: 'x',
        description: 'say "hi" \\ bye',
        whenToUse: 'one\ntwo',
        paths: ['a/*.ts', 'b'],
        allowedTools: ['run_shell'],
        permissions: ['network'],
        disableModelInvocation: false,
      },
      '\n Body \n',
      { license: 'MIT' },
    );
    expect(text).toBe(
      [
        '---',
        'name: x',
        'description: "say \\"hi\\" \\\\ bye"',
        'when-to-use: |',
        '  one',
        '  two',
        'paths: [a/*.ts, b]',
        'license: "MIT"',
        '---',
        '',
        'Body',
        '',
      ].join('\n'),
    );
  });

  it.each<[string, SkillFrontmatter, Record<string, string>]>([
    ['minimal', { name: 'a', description: '' }, {}],
    [
      'every field',
      {
        name: 'deploy-tool',
        description: 'Ship it: "now" # not a comment',
        whenToUse: 'Line one\nline two: with colon\n\n- not a list',
        paths: ['src/**/*.ts', 'docs/*.md'],
        title: "Deploy's tool",
        version: '1.0.0',
        disableModelInvocation: true,
      },
      { license: 'MIT', 'x.y': 'a: b' },
    ],
  ])('round-trips %s', (_name, frontmatter, extra) => {
    const body = '# Title\n\nSome text\n---\nnot front matter';
    const parsed = parseSkillMd(renderSkillMd(frontmatter, body, extra));
    expect(parsed.frontmatter).toEqual(frontmatter);
    expect(parsed.extra).toEqual(extra);
    expect(parsed.body).toBe(body);
  });
});

describe('stripLeadingFrontmatter', () => {
  it.each([
    ['---\nname: a\n---\n\nBody', 'Body'],
    ['---\r\ntitle: a\r\n---\r\n---\nversion: 1\n...\nBody', 'Body'],
    ['---\nfoo: a\n---\nBody', '---\nfoo: a\n---\nBody'],
    ['No front matter', 'No front matter'],
    ['---\nname: a\nnever closed', '---\nname: a\nnever closed'],
    [`${'---\nname: a\n---\n'.repeat(5)}Body`, '---\nname: a\n---\nBody'],
  ])('%j', (text, expected) => {
    expect(stripLeadingFrontmatter(text)).toBe(expected);
  });
});

describe('formatSkillError', () => {
  it.each([
    [new Error('NOT_FOUND: no such skill'), 'Not found (no such skill)'],
    [new Error('plain failure'), 'plain failure'],
    ['', 'fallback'],
  ])('%s', (error, text) => {
    expect(formatSkillError(error, 'fallback')).toBe(text);
  });
});
