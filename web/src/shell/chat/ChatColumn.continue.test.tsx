import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { newAssistantDraft } from '../../agent/turn/records';
import type { ChatStoreState, ModelChoice, SessionMessage } from '../services';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { StreamedChatColumn } from './ChatColumn';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// A failed turn is picked up again from its own message: only the conversation's newest answer
// offers Continue, Wrap up and Compact, then continue, which resume it with the model picked now.

const failed = (key: string): SessionMessage => ({
  key,
  role: 'assistant',
  content: 'Looked at the file',
  status: 'done',
  process: { ...newAssistantDraft('').process, agentStatus: 'failed' },
});

function mount(messages: SessionMessage[], current: ModelChoice | null, busy = false) {
  const continued: unknown[][] = [];
  const state = {
    bySession: { s: messages },
    busy: { s: busy },
    continueRun: async (...args: unknown[]) => {
      continued.push(args);
      return true;
    },
  } as unknown as ChatStoreState;
  shellRoot.install({
    chat: {
      ...shellRoot.shell().chat,
      store: { getState: () => state, subscribe: () => () => undefined },
      buildSendContext: (choice, sessionId) => ({ ...choice, sessionId }),
    },
    models: { ...shellRoot.shell().models, current: () => current },
  });
  render(<StreamedChatColumn sessionId="s" older={undefined} changesBar={false} workspace={null} />, {
    wrapper: shellRoot.Wrapper,
  });
  return continued;
}

afterEach(() => {
  cleanup();
  act(() => shellRoot.reset());
});

test('the newest failed answer continues with the picked model; an older one offers nothing', async () => {
  const continued = mount(
    [
      { key: 'q1', role: 'user', content: 'first', status: 'done' },
      failed('a1'),
      { key: 'q2', role: 'user', content: 'second', status: 'done' },
      failed('a2'),
    ],
    { model: 'm1', groupCode: 'g1' },
  );
  const [older, newest] = screen.getAllByTestId('message-assistant');
  expect(within(older!).queryByRole('button', { name: 'Continue' })).toBeNull();
  await userEvent.click(within(newest!).getByRole('button', { name: 'Continue' }));
  await vi.waitFor(() =>
    expect(continued).toEqual([['s', { model: 'm1', groupCode: 'g1', sessionId: 's' }, 'continue']]),
  );
});

test('without a picked model Continue starts nothing', async () => {
  const continued = mount([{ key: 'q1', role: 'user', content: 'first', status: 'done' }, failed('a1')], null);
  await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(continued).toEqual([]);
});

const question: SessionMessage = { key: 'q1', role: 'user', content: 'first', status: 'done' };
const answer = (over: Partial<SessionMessage>, process: Record<string, unknown> = {}): SessionMessage => ({
  key: 'a1',
  role: 'assistant',
  content: 'Partial answer',
  status: 'done',
  ...over,
  process: { ...newAssistantDraft('').process, agentStatus: 'done', ...process },
});

test.each([
  ['stopped by the user', answer({ stopped: true }, { agentStatus: 'failed' }), 'wrapUp'],
  [
    'failed upstream',
    answer({ status: 'error', error: { message: 'upstream 400' } }, { agentStatus: 'failed' }),
    'compact',
  ],
  ['out of steps', answer({}, { agentStatus: 'failed', stepLimitReached: true }), 'wrapUp'],
  ['cut off by an exit', answer({ interrupted: true }, { agentStatus: 'running' }), 'continue'],
] as const)('a turn %s offers the three ways on, each resuming in its mode', async (_, message, mode) => {
  const continued = mount([question, message], { model: 'm1', groupCode: 'g1' });
  const row = screen.getByTestId('turn-resume');
  expect(
    within(row)
      .getAllByRole('button')
      .map((b) => b.textContent),
  ).toEqual(['Continue', 'Wrap up', 'Compact, then continue']);
  const button = { continue: 'Continue', wrapUp: 'Wrap up', compact: 'Compact, then continue' }[mode];
  await userEvent.click(within(row).getByRole('button', { name: button }));
  await vi.waitFor(() => expect(continued).toEqual([['s', { model: 'm1', groupCode: 'g1', sessionId: 's' }, mode]]));
});

test.each([
  ['a finished answer', [question, answer({})], false],
  ['a running conversation', [question, answer({ stopped: true }, { agentStatus: 'failed' })], true],
  ['a failed compaction of the history', [question, answer({ status: 'error' }, { compactCommand: true })], false],
] as const)('%s offers no way to resume', (_, messages, busy) => {
  mount([...messages], { model: 'm1', groupCode: 'g1' }, busy);
  expect(screen.queryByTestId('turn-resume')).toBeNull();
});

test('a resume the store refuses says so; one that ran and failed leaves it to the answer', async () => {
  const messages = [question, answer({ stopped: true }, { agentStatus: 'failed' })];
  const state = {
    bySession: { s: messages },
    busy: {},
    continueRun: async (_id: string, _context: unknown, mode: string) => {
      // A resume that ran replaces the answer with the one it streamed into.
      if (mode === 'wrapUp') state.bySession.s = [question, { ...messages[1]!, status: 'error' }];
      return false;
    },
  };
  shellRoot.install({
    chat: {
      ...shellRoot.shell().chat,
      store: { getState: () => state as unknown as ChatStoreState, subscribe: () => () => undefined },
      buildSendContext: (choice) => ({ ...choice }),
    },
    models: { ...shellRoot.shell().models, current: () => ({ model: 'm1', groupCode: 'g1' }) },
  });
  dismissAllToasts();
  render(<StreamedChatColumn sessionId="s" older={undefined} changesBar={false} workspace={null} />, {
    wrapper: shellRoot.Wrapper,
  });
  await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
  await vi.waitFor(() =>
    expect(currentToasts().map((t) => t.title)).toEqual([
      'This turn can no longer be resumed (checkpoint expired or the conversation is busy)',
    ]),
  );
  dismissAllToasts();
  await userEvent.click(screen.getByRole('button', { name: 'Wrap up' }));
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(currentToasts()).toEqual([]);
});

describe('the answer of a "/compact" turn', () => {
  const command: SessionMessage = { key: 'q2', role: 'user', content: '/compact', status: 'done' };
  const compaction = (over: Partial<SessionMessage>, process: Record<string, unknown>): SessionMessage => ({
    key: 'a2',
    role: 'assistant',
    content: '<conversation_summary>\nThe user asked for a report.\n</conversation_summary>',
    status: 'done',
    ...over,
    process: { ...newAssistantDraft('').process, compactCommand: true, compactTrigger: 'manual', ...process },
  });

  test.each([
    [
      'running',
      compaction(
        { status: 'streaming', content: '' },
        { compactProgress: { startedAt: 1, phase: 'writing', thinkingChars: 0, draftChars: 0, summaryChars: 80 } },
      ),
      'running',
      'Compacting context…',
    ],
    [
      'done',
      compaction({}, { compactBoundary: { summary: 'The user asked for a report.', covered: 4 } }),
      'done',
      'Context compacted manually',
    ],
    [
      'failed',
      compaction({ status: 'error', content: '', error: { message: 'upstream 500' } }, { agentStatus: 'failed' }),
      'failed',
      'Context compaction failed',
    ],
  ] as const)('is a compaction row while %s, never the summary markup', (_, message, status, label) => {
    mount([question, answer({}), command, message], { model: 'm1', groupCode: 'g1' });
    const [, newest] = screen.getAllByTestId('message-assistant');
    const row = within(newest!).getByTestId('turn-compaction');
    expect(row.getAttribute('data-compact-status')).toBe(status);
    expect(row.getAttribute('data-compact-trigger')).toBe('manual');
    expect(row.textContent).toContain(label);
    expect(newest!.textContent).not.toContain('conversation_summary');
    expect(within(newest!).queryByTestId('turn-resume')).toBeNull();
  });

  test('"View result" opens the summary that replaced the history', async () => {
    mount(
      [
        question,
        answer({}),
        command,
        compaction({}, { compactBoundary: { summary: 'The user asked for a report.', covered: 2 } }),
      ],
      { model: 'm1', groupCode: 'g1' },
    );
    await userEvent.click(screen.getByTestId('compaction-view-result'));
    const sheet = await screen.findByRole('dialog', { name: 'Compaction result' });
    expect(within(sheet).getByTestId('compaction-summary').textContent).toContain('The user asked for a report.');
    await userEvent.keyboard('{Escape}');
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
