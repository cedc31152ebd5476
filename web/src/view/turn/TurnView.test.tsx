import { render } from '@testing-library/react';
import { TurnView } from './TurnView';

const preload = vi.hoisted(() => vi.fn(() => Promise.resolve(null)));
vi.mock('../markdown/Markdown', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../markdown/Markdown')>()),
  preloadMarkdown: preload,
}));

beforeEach(() => preload.mockClear());

test.each([
  ['a pending turn asks for it', 'pending', true],
  ['a streaming turn asks for it', 'streaming', true],
  ['a finished turn does not', 'done', false],
] as const)('the markdown renderer before any text: %s', (_name, status, asked) => {
  render(<TurnView draft={{ content: '', status, process: { turnEvents: [] } }} />);
  expect(preload).toHaveBeenCalledTimes(asked ? 1 : 0);
});
