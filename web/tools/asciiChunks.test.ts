import { describe, expect, it } from 'vitest';
import { asciiOnly } from './asciiChunks';

const evaluate = (code: string): unknown => new Function(`return ${code}`)();

describe('asciiOnly', () => {
  it.each([
    ['a class of full-width marks', '/[,，\\s]+/', ['a，b', 'a,b', 'ab']],
    ['a u-flag class', '/^(?:$|[\\s)，。、；：！？）])/u', ['，x', '。', 'x']],
    ['a CJK range', '/[一-龥]+/', ['中文', 'abc']],
    ['an astral character under u', '/😀+/u', ['😀😀', ':)']],
    ['an astral character without u', '/a😀/', ['a😀', 'a']],
    ['an identity escape', '/x\\，y/', ['x，y', 'x\\，y']],
    ['an escaped backslash before one', '/x\\\\，/', ['x\\，', 'x，']],
    ['a string esbuild would have escaped', '"¥ 价格"', []],
  ])('%s keeps its meaning in ASCII', (_name, code, samples) => {
    const escaped = asciiOnly(code);
    expect(escaped).toMatch(/^[\x00-\x7f]*$/);
    const before = evaluate(code);
    const after = evaluate(escaped);
    if (before instanceof RegExp && after instanceof RegExp) {
      expect(after.flags).toBe(before.flags);
      for (const sample of samples) expect([sample, after.test(sample)]).toEqual([sample, before.test(sample)]);
    } else {
      expect(after).toBe(before);
    }
  });

  it('leaves ASCII text as it is', () => {
    const code = 'const a = /[\\s,]+/g, b = "\\u4e2d";';
    expect(asciiOnly(code)).toBe(code);
  });
});
