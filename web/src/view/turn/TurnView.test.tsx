import { render, screen } from '@testing-library/react';
import type { DraftProcess } from '../../agent/turn';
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

const sources = [
  { index: 1, title: 'Forecast', url: 'https://weather.example/today', snippet: 'Sunny' },
  { index: 2, title: 'Radar', url: 'https://radar.example/', snippet: 'Clear' },
];

test.each([
  ['a plain answer that searched shows the search card', { searchStatus: 'done', query: 'weather', sources }, 'done'],
  ['while it searches the card runs', { searchStatus: 'searching', query: 'weather', sources: [] }, 'running'],
  ['a search the answer skipped shows none', { searchStatus: 'skipped', query: 'weather', sources: [] }, null],
  [
    'an agent turn shows its own tool cards instead',
    { searchStatus: 'searching', mode: 'agent', agentTools: [] },
    null,
  ],
] as [string, DraftProcess, string | null][])('the web search before an answer: %s', (_name, process, status) => {
  render(<TurnView draft={{ content: 'It is sunny.', status: 'done', process }} streaming={status === 'running'} />);
  const card = screen.queryByTestId('tool-card');
  expect(card?.getAttribute('data-tool-status') ?? null).toBe(status);
  if (status === 'done') expect(card!.getAttribute('data-tool-name')).toBe('search_web');
});
