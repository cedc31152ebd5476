import { render, screen } from '@testing-library/react';

afterEach(() => {
  vi.doUnmock('./MarkdownRenderer');
  vi.resetModules();
});

test('a renderer that failed to load is loaded again by the next markdown, which then renders', async () => {
  let fail = true;
  vi.doMock('./MarkdownRenderer', () => {
    if (fail) throw new Error('chunk failed');
    return {
      MarkdownRenderer: ({ children }: { children: string }) => <em>{children}</em>,
      preloadMath: () => Promise.resolve(),
    };
  });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const { Markdown, preloadMarkdown } = await import('./Markdown');
  render(<Markdown>{'first text'}</Markdown>);
  // Until the renderer is there the text shows as it is.
  expect(screen.getByText('first text').tagName).toBe('PRE');
  await vi.waitFor(() => expect(warn).toHaveBeenCalled());
  fail = false;
  vi.resetModules();
  await expect(preloadMarkdown()).resolves.toBeDefined();
  render(<Markdown>{'second text'}</Markdown>);
  expect((await screen.findByText('second text')).tagName).toBe('EM');
  warn.mockRestore();
});

test('an answer counts as streaming while its caret shows, and no longer once complete or gone', async () => {
  vi.doMock('./MarkdownRenderer', () => ({
    MarkdownRenderer: ({ children }: { children: string }) => <em>{children}</em>,
    preloadMath: () => Promise.resolve(),
  }));
  const { Markdown } = await import('./Markdown');
  const { anyAnswerStreaming, whenNoAnswerStreams } = await import('../turn/messageMount');
  const settled = vi.fn();
  const view = render(
    <>
      <Markdown>{'a question'}</Markdown>
      <Markdown caret>{'the answer so'}</Markdown>
    </>,
  );
  expect(anyAnswerStreaming()).toBe(true);
  whenNoAnswerStreams(settled);
  // The renderer arriving does not end the stream.
  await screen.findByText('the answer so');
  expect(anyAnswerStreaming()).toBe(true);
  view.rerender(
    <>
      <Markdown>{'a question'}</Markdown>
      <Markdown caret complete>
        {'the answer so far'}
      </Markdown>
    </>,
  );
  expect(anyAnswerStreaming()).toBe(false);
  expect(settled).toHaveBeenCalledTimes(1);
  view.rerender(<Markdown caret>{'another answer'}</Markdown>);
  expect(anyAnswerStreaming()).toBe(true);
  view.unmount();
  expect(anyAnswerStreaming()).toBe(false);
  expect(settled).toHaveBeenCalledTimes(1);
});
