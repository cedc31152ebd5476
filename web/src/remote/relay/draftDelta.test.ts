import { describe, expect, it } from 'vitest';
import { applyDraftDelta, diffDraft, mergeShared, type DraftDeltaOp } from './draftDelta';

const tool = (id: string) => ({ id, name: 'read_file', status: 'done' });

describe('diffDraft and applyDraftDelta', () => {
  it('turns grown content into one append at /content', () => {
    const before = { content: 'Hello', process: { agentTools: [tool('a')] } };
    const after = { ...before, content: 'Hello, world' + '!!!!' };
    const ops = diffDraft(before, after);
    expect(ops).toEqual([{ k: 'append', ptr: '/content', text: ', world!!!!' }]);
    expect(applyDraftDelta(before, ops)).toEqual(after);
  });

  it('sets a new tool entry at the old length, which needs a list of that length', () => {
    const before = { process: { agentTools: [tool('a'), tool('b')] } };
    const after = { process: { agentTools: [tool('a'), tool('b'), tool('c')] } };
    const ops = diffDraft(before, after);
    expect(ops).toEqual([{ k: 'set', ptr: '/process/agentTools/2', value: tool('c') }]);
    expect(applyDraftDelta(before, ops)).toEqual(after);
    const shorter = { process: { agentTools: [tool('a')] } };
    expect(() => applyDraftDelta(shorter, ops)).toThrow('Array index out of range: 2 (length 1)');
  });

  it('escapes "/" and "~" in keys and reads them back', () => {
    const before = { files: { 'src/a~b.ts': 'x' } };
    const after = { files: { 'src/a~b.ts': 'xy' } };
    const ops = diffDraft(before, after);
    expect(ops).toEqual([{ k: 'append', ptr: '/files/src~1a~0b.ts', text: 'y' }]);
    expect(applyDraftDelta(before, ops)).toEqual(after);
  });

  it.each<[string, unknown, unknown, DraftDeltaOp[]]>([
    ['a shrunk list', { l: [1, 2] }, { l: [1] }, [{ k: 'set', ptr: '/l', value: [1] }]],
    ['a removed key', { a: 1, b: 2 }, { a: 1 }, [{ k: 'set', ptr: '', value: { a: 1 } }]],
    ['a rewritten string', { s: 'abc' }, { s: 'xbc' }, [{ k: 'set', ptr: '/s', value: 'xbc' }]],
    ['a changed type', { v: 1 }, { v: '1' }, [{ k: 'set', ptr: '/v', value: '1' }]],
    ['equal values', { a: [1, { b: 'c' }] }, { a: [1, { b: 'c' }] }, []],
  ])('%s', (_label, before, after, ops) => {
    expect(diffDraft(before, after)).toEqual(ops);
    expect(applyDraftDelta(before, ops)).toEqual(after);
  });

  it('leaves the input untouched and copies only the path', () => {
    const before = { a: { text: 'x' }, b: { big: [1, 2, 3] } };
    const after = applyDraftDelta(before, [{ k: 'append', ptr: '/a/text', text: 'y' }]) as typeof before;
    expect(before.a.text).toBe('x');
    expect(after.a.text).toBe('xy');
    expect(after.b).toBe(before.b);
  });

  it.each<[string, unknown, DraftDeltaOp, string]>([
    ['a pointer without "/"', {}, { k: 'set', ptr: 'a', value: 1 }, 'Invalid JSON Pointer: a'],
    ['append to a number', { n: 1 }, { k: 'append', ptr: '/n', text: 'x' }, 'append target is not a string: /n'],
    ['a path through a string', { s: 'x' }, { k: 'set', ptr: '/s/0', value: 1 }, 'segment 0'],
    ['a missing parent', { a: {} }, { k: 'set', ptr: '/a/b/c', value: 1 }, 'segment c'],
    ['a non-integer index', { l: [] }, { k: 'set', ptr: '/l/01', value: 1 }, 'Array index out of range: 01'],
  ])('fails on %s', (_label, value, op, message) => {
    expect(() => applyDraftDelta(value, [op])).toThrow(message);
  });

  it('sets at the root', () => {
    expect(applyDraftDelta({ a: 1 }, [{ k: 'set', ptr: '', value: [2] }])).toEqual([2]);
    expect(applyDraftDelta('ab', [{ k: 'append', ptr: '', text: 'c' }])).toBe('abc');
  });
});

describe('pointers and keys from the peer never reach a prototype', () => {
  it.each(['/__proto__/x', '/a/constructor/prototype/x', '/prototype', '/a/__proto__'])(
    '%s fails and Object.prototype stays clean',
    (ptr) => {
      expect(() => applyDraftDelta({ a: {} }, [{ k: 'set', ptr, value: 'polluted' }])).toThrow();
      expect(({} as Record<string, unknown>).x).toBeUndefined();
      expect(Object.prototype).not.toHaveProperty('x');
    },
  );

  it('never reads inherited properties while walking', () => {
    expect(() => applyDraftDelta({}, [{ k: 'append', ptr: '/toString', text: 'x' }])).toThrow(
      'append target is not a string: /toString',
    );
    expect(() => applyDraftDelta({}, [{ k: 'set', ptr: '/hasOwnProperty/x', value: 1 }])).toThrow('segment x');
  });

  it('skips unsafe keys when diffing and merging', () => {
    const next = JSON.parse('{"a":1,"__proto__":{"x":1},"constructor":"c"}') as Record<string, unknown>;
    expect(diffDraft({ a: 0 }, next)).toEqual([{ k: 'set', ptr: '/a', value: 1 }]);
    const merged = mergeShared({ a: 0 }, next);
    expect(Object.keys(merged)).toEqual(['a']);
    expect(Object.prototype).not.toHaveProperty('x');
  });
});

describe('mergeShared', () => {
  it('keeps untouched parts as the same objects', () => {
    const previous = { content: 'a', tools: [{ id: 1 }, { id: 2 }], meta: { x: 1 } };
    const next = JSON.parse(JSON.stringify({ ...previous, content: 'ab' })) as typeof previous;
    const merged = mergeShared(previous, next);
    expect(merged).toEqual(next);
    expect(merged).not.toBe(previous);
    expect(merged.tools).toBe(previous.tools);
    expect(merged.meta).toBe(previous.meta);
  });

  it('answers the previous value when nothing changed, and new elements as they came', () => {
    const previous = { list: [{ a: 1 }] };
    expect(mergeShared(previous, JSON.parse(JSON.stringify(previous)))).toBe(previous);
    const extra = { a: 2 };
    const merged = mergeShared(previous, { list: [{ a: 1 }, extra] });
    expect(merged.list[0]).toBe(previous.list[0]);
    expect(merged.list[1]).toBe(extra);
    expect(mergeShared({ a: 1, b: 2 }, { a: 1 })).toEqual({ a: 1 });
  });
});
