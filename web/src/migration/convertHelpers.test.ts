import { describe, expect, test } from 'vitest';
import {
  blockText,
  fallbackIdFromPath,
  isWrapperText,
  stripLeadingReminders,
  titleFromPrompt,
  toMillis,
  toolArgsObject,
} from './convertHelpers';

describe('converter helpers', () => {
  test.each([
    ['plain', 'plain'],
    [['a', { text: 'b' }, { thinking: 'c' }, { type: 'image' }, ''], 'a\nb\nc'],
    [{ text: 'obj' }, 'obj'],
    [{ other: 1 }, ''],
    [42, ''],
  ])('blockText of %j', (content, text) => {
    expect(blockText(content)).toBe(text);
  });

  test.each([
    ['<command-name>/init</command-name>', true],
    ['<local_command>\nstdout here', true],
    ['<system-reminder attr="1">x</system-reminder>', true],
    ['<b>bold</b> text', false],
    ['<note>no separator in the name</note>', false],
    ['<user-query> and more on the first line', false],
    ['plain <tag-x>inside</tag-x>', false],
  ])('isWrapperText(%j) is %s', (text, wrapper) => {
    expect(isWrapperText(text)).toBe(wrapper);
  });

  test('leading reminders are removed, later ones stay', () => {
    expect(
      stripLeadingReminders(
        ' <system-reminder>a</system-reminder>\n<system-reminder k="v">b</system-reminder>\nask <system-reminder>c</system-reminder>',
      ),
    ).toBe('ask <system-reminder>c</system-reminder>');
  });

  test('titles: code fences dropped, white space collapsed, 40 characters kept', () => {
    expect(titleFromPrompt('a'.repeat(41))).toBe(`${'a'.repeat(40)}…`);
    expect(titleFromPrompt('a'.repeat(40))).toBe('a'.repeat(40));
    expect(titleFromPrompt('```\nonly code\n```')).toBe('Imported conversation');
    expect(titleFromPrompt('fix\n\n ```js\nx()\n``` this   now')).toBe('fix this now');
    expect(titleFromPrompt('字'.repeat(41))).toBe(`${'字'.repeat(40)}…`);
  });

  test('times: seconds and milliseconds give one instant, 0 and junk give nothing', () => {
    expect(toMillis(1_700_000_000)).toBe(1_700_000_000_000);
    expect(toMillis(1_700_000_000_000)).toBe(1_700_000_000_000);
    expect(toMillis(1_700_000_000.4567)).toBe(1_700_000_000_457);
    expect(toMillis('2024-01-02T03:04:05.000Z')).toBe(Date.UTC(2024, 0, 2, 3, 4, 5));
    for (const absent of [0, '', '  ', 'not a date', null, undefined, Number.NaN, {}]) {
      expect(toMillis(absent)).toBeUndefined();
    }
  });

  test.each([
    [{ a: 1 }, { a: 1 }],
    [[1, 2], {}],
    [5, {}],
    ['  ', {}],
    ['{"path":"x"}', { path: 'x' }],
    ['[1]', { input: '[1]' }],
    ['ls -la', { input: 'ls -la' }],
  ])('toolArgsObject(%j)', (value, args) => {
    expect(toolArgsObject(value)).toEqual(args);
  });

  test('fallback ids from file names', () => {
    expect(
      fallbackIdFromPath('/s/2025/rollout-2025-01-01T10-00-00-0197ABCD-1234-7def-8abc-0123456789ab.jsonl', true),
    ).toBe('0197ABCD-1234-7def-8abc-0123456789ab');
    expect(fallbackIdFromPath('C:\\s\\rollout-x.JSONL', true)).toBe('rollout-x');
    expect(fallbackIdFromPath('/p/proj/abc.jsonl', false)).toBe('abc');
  });
});
