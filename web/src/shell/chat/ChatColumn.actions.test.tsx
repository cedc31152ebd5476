import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { takePendingDraft } from '../scaffold/pendingComposer';
import type { ChatStoreState, SessionMessage } from '../services';
import { StreamedChatColumn } from './ChatColumn';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// Regenerate, delete a pair and rewind, pressed on the messages themselves.

const conversation: SessionMessage[] = [
  { key: 'q1', role: 'user', content: 'first question', status: 'done' },
  { key: 'a1', role: 'assistant', content: 'first answer', status: 'done' },
  { key: 'q2', role: 'user', content: 'second question', status: 'done' },
  { key: 'a2', role: 'assistant', content: 'second answer', status: 'done' },
];

function mount({ busy = false, files }: { busy?: boolean; files?: unknown } = {}) {
  const calls: unknown[][] = [];
  const state = {
    bySession: { s: conversation },
    busy: { s: busy },
    regenerate: async (...args: unknown[]) => (calls.push(['regenerate', ...args]), 'started'),
    removePair: async (...args: unknown[]) => void calls.push(['removePair', ...args]),
    rewindTo: async (sessionId: string, key: string) => {
      calls.push(['rewindTo', sessionId, key]);
      return { question: 'second question', images: [], removed: 2, settled: Promise.resolve(files) };
    },
  } as unknown as ChatStoreState;
  shellRoot.install({
    chat: {
      ...shellRoot.shell().chat,
      store: { getState: () => state, subscribe: () => () => undefined },
      buildSendContext: (choice, sessionId) => ({ ...choice, sessionId }),
    },
    models: { ...shellRoot.shell().models, current: () => ({ model: 'm1', groupCode: 'g1' }) },
  });
  render(<StreamedChatColumn sessionId="s" older={undefined} changesBar={false} workspace={null} />, {
    wrapper: shellRoot.Wrapper,
  });
  return calls;
}

afterEach(() => {
  cleanup();
  act(() => shellRoot.reset());
  dismissAllToasts();
  takePendingDraft();
});

test('only the newest answer regenerates, with the model picked now', async () => {
  const calls = mount();
  const [older, newest] = screen.getAllByTestId('message-assistant');
  expect(within(older!).queryByTestId('message-regenerate')).toBeNull();
  await userEvent.click(within(newest!).getByRole('button', { name: 'Regenerate' }));
  await vi.waitFor(() =>
    expect(calls).toEqual([['regenerate', 's', { model: 'm1', groupCode: 'g1', sessionId: 's' }]]),
  );
});

test('deleting a question and its answer asks first; cancelling deletes nothing', async () => {
  const calls = mount();
  const [older] = screen.getAllByTestId('message-assistant');
  await userEvent.click(within(older!).getByTestId('message-remove'));
  await userEvent.click(within(screen.getByTestId('remove-pair-dialog')).getByRole('button', { name: 'Cancel' }));
  expect(calls).toEqual([]);
  await userEvent.click(within(older!).getByTestId('message-remove'));
  await userEvent.click(screen.getByTestId('remove-pair-dialog-confirm'));
  await vi.waitFor(() => expect(calls).toEqual([['removePair', 's', 'a1']]));
});

test.each([
  [
    { restored: ['a.txt'], deleted: ['new.txt'], failed: [], planned: 2 },
    'ok',
    'Removed 2 messages, Restored 1 file, Deleted 1 new file',
  ],
  [
    { restored: [], deleted: [], failed: [{ path: 'b.bin', reason: 'binary' }], planned: 1 },
    'warn',
    "Removed 2 messages, 1 file couldn't be restored",
  ],
  [undefined, 'ok', 'Removed 2 messages, No files were changed in those turns'],
])('a confirmed rewind refills the composer and reports the files: %j', async (files, tone, text) => {
  const calls = mount({ files });
  const [, second] = screen.getAllByTestId('message-user');
  await userEvent.click(within(second!).getByRole('button', { name: 'Rewind to here' }));
  expect(calls).toEqual([]);
  await userEvent.click(screen.getByTestId('rewind-dialog-confirm'));
  await vi.waitFor(() => expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([[tone, text]]));
  expect(calls).toEqual([['rewindTo', 's', 'q2']]);
  expect(takePendingDraft()).toEqual({ text: 'second question' });
});

test('a running conversation offers no regenerate, delete or rewind', () => {
  mount({ busy: true });
  for (const id of ['message-regenerate', 'message-remove', 'message-rewind'])
    expect(screen.queryByTestId(id)).toBeNull();
});
