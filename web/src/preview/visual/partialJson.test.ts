import { parsePartialJson } from './partialJson';

describe('parsePartialJson', () => {
  it.each([
    ['', undefined, undefined],
    ['  ', undefined, undefined],
    ['{', {}, false],
    ['{"ti', {}, false],
    ['{"title"', {}, false],
    ['{"title": ', {}, false],
    ['{"title": "Bui', { title: 'Bui' }, false],
    ['{"title": "Build"', { title: 'Build' }, false],
    ['{"title": "Build"}', { title: 'Build' }, true],
    ['{"a": "x\\', { a: 'x' }, false],
    ['{"a": "x\\u00', { a: 'x' }, false],
    ['{"a": "\\u00e9\\n\\t\\"\\/\\q"}', { a: 'é\n\t"/q' }, true],
    ['{"n": 12', { n: 12 }, false],
    ['{"n": 12, "b": tr', { n: 12 }, false],
    ['{"n": -1.5e2, "b": true, "c": null}', { n: -150, b: true, c: null }, true],
    [
      '{"s": [{"id": "a", "html": "<p>1</p>"}, {"id": "b", "html": "<p>2',
      {
        s: [
          { id: 'a', html: '<p>1</p>' },
          { id: 'b', html: '<p>2' },
        ],
      },
      false,
    ],
    ['{"s": [1, 2', { s: [1, 2] }, false],
    ['{"s": [1, 2]', { s: [1, 2] }, false],
    ['{"a": 1} trailing', { a: 1 }, true],
    ['{"a": 1, oops', { a: 1 }, false],
  ])('%j reads as %j (complete %s)', (text, value, complete) => {
    const node = parsePartialJson(text);
    expect(node?.value).toEqual(value);
    expect(node?.complete).toBe(complete);
  });

  it('tells which members were complete', () => {
    const node = parsePartialJson('{"title": "Done", "sections": [{"id": "a", "html": "<p>cut');
    expect(node?.kind).toBe('object');
    if (node?.kind !== 'object') return;
    expect(node.fields.title?.complete).toBe(true);
    const sections = node.fields.sections;
    expect(sections?.complete).toBe(false);
    if (sections?.kind !== 'array') throw new Error('sections is a list');
    const first = sections.items[0];
    if (first?.kind !== 'object') throw new Error('a section is an object');
    expect(first.fields.id?.complete).toBe(true);
    expect(first.fields.html).toEqual({ kind: 'scalar', value: '<p>cut', complete: false });
  });

  it('agrees with JSON.parse on every prefix of a complete text', () => {
    const text = JSON.stringify({ t: 'a "q" \\ é 漢', list: [1, { x: [true, null] }], n: 3.25 });
    for (let i = 1; i <= text.length; i++) {
      const node = parsePartialJson(text.slice(0, i));
      expect(node?.complete ?? false).toBe(i === text.length);
    }
    expect(parsePartialJson(text)?.value).toEqual(JSON.parse(text));
  });
});
