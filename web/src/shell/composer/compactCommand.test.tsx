import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useUiStore } from '../../view/hooks/useUiStore';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { type ChatStoreState, type SendContext } from '../services';
import { installComposerChat } from '../../../test/composerServices';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { Composer } from './Composer';
import { parseCompactCommand } from './compactCommand';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { unavailableVoiceInput } from '../../core/device/voiceInput';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const thisComputer = activeComputerSwitch();
const noVoice = unavailableVoiceInput('microphone');

// "/compact" in the composer compacts the conversation's history: the send carries the
// compaction request, and nothing is asked of the model or noted for a running turn.

function fakeChat({ busy = false, skipped }: { busy?: boolean; skipped?: { reason: string; tokens?: number } } = {}) {
  const sent: { question: string; context: SendContext }[] = [];
  const noted: string[] = [];
  const cleared: number[] = [];
  const listeners = new Set<() => void>();
  let state: ChatStoreState;
  state = {
    bySession: {},
    busy: { s1: busy },
    load: async () => undefined,
    send: async (_id, input, context) => {
      sent.push({ question: input.question, context });
      if (skipped) {
        state = { ...state, compactNotice: { ...skipped, at: 42 } };
        for (const listener of listeners) listener();
      }
      return true;
    },
    stop: () => undefined,
    regenerate: async () => 'started',
    continueRun: async () => true,
    interject: (_id, text) => (noted.push(text), true),
    enqueue: (_id, text) => (noted.push(text), true),
    clearLocal: () => undefined,
    clearCompactNotice: (at) => {
      cleared.push(at);
      state = { ...state, compactNotice: undefined };
    },
  };
  installComposerChat(shellRoot, {
    getState: () => state,
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
  });
  return { sent, noted, cleared };
}

beforeEach(() => {
  useUiStore.setState({ enterToSend: true, midTurnSend: 'interject' });
  dismissAllToasts();
});

afterEach(() => {
  cleanup();
  act(() => shellRoot.reset());
});

test.each([
  ['/compact', {}],
  ['  /compact  ', {}],
  ['/compact keep the API names\nand the open bugs', { instructions: 'keep the API names\nand the open bugs' }],
  ['/compaction', undefined],
  ['please /compact', undefined],
  ['/compact-now', undefined],
])('%j is read as %j', (text, command) => {
  expect(parseCompactCommand(text)).toEqual(command);
});

test('"/compact" sends a manual compaction with its instructions, not a question', async () => {
  const chat = fakeChat();
  render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
    wrapper: shellRoot.Wrapper,
  });
  const input = screen.getByTestId('composer-input') as HTMLTextAreaElement;
  await userEvent.type(input, '/compact keep the file names{Enter}');
  await vi.waitFor(() => expect(chat.sent).toHaveLength(1));
  expect(chat.sent[0]).toEqual({
    question: '/compact keep the file names',
    context: {
      model: 'alpha',
      groupCode: 'default',
      compactSession: { trigger: 'manual', instructions: 'keep the file names' },
    },
  });
  expect(input.value).toBe('');
});

test('a compaction that did not run says why', async () => {
  const chat = fakeChat({ skipped: { reason: 'tooShort', tokens: 2900 } });
  render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
    wrapper: shellRoot.Wrapper,
  });
  await userEvent.type(screen.getByTestId('composer-input'), '/compact{Enter}');
  await vi.waitFor(() =>
    expect(currentToasts().map((t) => t.title)).toEqual(['History is short (about 2900 tokens), not compacted']),
  );
  expect(chat.cleared).toEqual([42]);
});

test('while a turn runs "/compact" waits in the composer and reaches neither the turn nor the queue', async () => {
  const chat = fakeChat({ busy: true });
  render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
    wrapper: shellRoot.Wrapper,
  });
  const input = screen.getByTestId('composer-input') as HTMLTextAreaElement;
  await userEvent.type(input, '/compact{Enter}');
  await vi.waitFor(() =>
    expect(currentToasts().map((t) => t.title)).toEqual(['Wait for this turn to end, then send /compact again']),
  );
  expect(chat.sent).toEqual([]);
  expect(chat.noted).toEqual([]);
  expect(input.value).toBe('/compact');
});
