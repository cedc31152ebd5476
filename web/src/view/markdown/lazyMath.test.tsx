import { render, waitFor } from '@testing-library/react';
import type { Element, Root } from 'hast';
import type rehypeKatex from 'rehype-katex';
import { createLazyMath, hasMath } from './lazyMath';
import { MarkdownRenderer } from './MarkdownRenderer';

const code = (className: string[], text: string): Element => ({
  type: 'element',
  tagName: 'code',
  properties: { className },
  children: [{ type: 'text', value: text }],
});
const root = (...children: Root['children']): Root => ({ type: 'root', children });
const paragraph = (...children: Element['children']): Element => ({
  type: 'element',
  tagName: 'p',
  properties: {},
  children,
});

test.each([
  [
    'inline math inside a paragraph',
    root(paragraph({ type: 'text', value: 'a ' }, code(['language-math', 'math-inline'], 'x'))),
    true,
  ],
  [
    'display math',
    root({ type: 'element', tagName: 'pre', properties: {}, children: [code(['language-math', 'math-display'], 'y')] }),
    true,
  ],
  [
    'a math fence',
    root({ type: 'element', tagName: 'pre', properties: {}, children: [code(['language-math'], 'z')] }),
    true,
  ],
  ['other code', root(paragraph(code(['language-ts'], 'let a'))), false],
  ['text only', root(paragraph({ type: 'text', value: '$5 and $10' })), false],
])('hasMath: %s', (_name, tree, expected) => {
  expect(hasMath(tree)).toBe(expected);
});

/** The transformer the plugin gives a processor. */
function transformerOf(lazy: ReturnType<typeof createLazyMath>) {
  const [attacher] = lazy.plugin.rehypePlugin as [() => (tree: Root, file: unknown) => void];
  return attacher();
}

test('the typesetter loads on the first formula, once, and typesets every later tree', async () => {
  const typeset = vi.fn();
  const typesetter = vi.fn(() => typeset) as unknown as typeof rehypeKatex;
  const load = vi.fn(() => Promise.resolve(typesetter));
  const lazy = createLazyMath({ errorColor: 'red' }, load);
  const listener = vi.fn();
  lazy.subscribe(listener);
  const transform = transformerOf(lazy);
  const withMath = root(paragraph(code(['math-inline'], 'x')));
  transform(root(paragraph({ type: 'text', value: 'none' })), {});
  expect(load).not.toHaveBeenCalled();
  transform(withMath, {});
  transform(withMath, {});
  expect(load).toHaveBeenCalledTimes(1);
  expect(typeset).not.toHaveBeenCalled();
  await lazy.load();
  expect(lazy.ready()).toBe(true);
  expect(listener).toHaveBeenCalledTimes(1);
  transform(withMath, 'file');
  expect(typesetter).toHaveBeenCalledWith({ errorColor: 'red' });
  expect(typeset).toHaveBeenCalledWith(withMath, 'file');
  // Subscribing once it is there asks for nothing more.
  const late = vi.fn();
  lazy.subscribe(late)();
  expect(late).not.toHaveBeenCalled();
});

test('a failed load is tried again on the next formula', async () => {
  const typesetter = vi.fn(() => () => undefined) as unknown as typeof rehypeKatex;
  const load = vi.fn().mockRejectedValueOnce(new Error('chunk failed')).mockResolvedValue(typesetter);
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const lazy = createLazyMath({}, load);
  const transform = transformerOf(lazy);
  const withMath = root(paragraph(code(['math-inline'], 'x')));
  transform(withMath, {});
  await vi.waitFor(() => expect(warn).toHaveBeenCalled());
  expect(lazy.ready()).toBe(false);
  transform(withMath, {});
  await lazy.load();
  expect(load).toHaveBeenCalledTimes(2);
  expect(lazy.ready()).toBe(true);
  warn.mockRestore();
});

test('the renderer shows a formula as its source until the typesetter has loaded, then typeset', async () => {
  const { container } = render(
    <MarkdownRenderer complete>{'Words first.\n\nThe area is $x^2$ here.'}</MarkdownRenderer>,
  );
  expect(container.querySelector('.katex')).toBeNull();
  expect(container.querySelector('code.language-math')?.textContent).toBe('x^2');
  await waitFor(() => expect(container.querySelector('.katex annotation')?.textContent).toBe('x^2'));
  expect(container.querySelector('code.language-math')).toBeNull();
  expect(container.textContent).toContain('Words first.');
  // A formula that arrives later is typeset at once.
  const later = render(<MarkdownRenderer complete>{'Then $y+1$.'}</MarkdownRenderer>);
  expect(later.container.querySelector('.katex annotation')?.textContent).toBe('y+1');
});
