import { act, render } from '@testing-library/react';
import type { ChatStoreLike, ChatStoreState, SessionMessage } from '../services';
import { StreamedChatColumn } from './ChatColumn';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// While an answer streams, each frame renders the streaming answer and nothing else of the list.

// The turn view records each answer it draws.
const seen = vi.hoisted(() => ({ rendered: [] as string[] }));
vi.mock('../../view', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../view')>()),
  TurnView: ({ draft }: { draft: { content: unknown } }) => {
    seen.rendered.push(String(draft.content));
    return <span>{String(draft.content)}</span>;
  },
}));

const msg = (key: string, role: SessionMessage['role'], content: string, status: SessionMessage['status']) =>
  ({ key, role, content, status }) as SessionMessage;

function fakeStore(messages: SessionMessage[]) {
  let state = { bySession: { s: messages }, busy: {} } as unknown as ChatStoreState;
  const listeners = new Set<() => void>();
  const store: ChatStoreLike = {
    getState: () => state,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  /** Replaces the newest message, as the store does for each streamed piece. */
  const stream = (content: string, status: SessionMessage['status'] = 'streaming') => {
    const list = state.bySession.s!;
    const last = list[list.length - 1]!;
    state = { ...state, bySession: { s: [...list.slice(0, -1), { ...last, content, status }] } };
    act(() => listeners.forEach((l) => l()));
  };
  return { store, stream };
}

describe('the message list while an answer streams', () => {
  let frames: FrameRequestCallback[] = [];
  const runFrame = () =>
    act(() => {
      const due = frames;
      frames = [];
      due.forEach((f) => f(0));
    });

  beforeEach(() => {
    frames = [];
    seen.rendered = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => undefined;
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    act(() => shellRoot.reset());
  });

  function mount(messages: SessionMessage[]) {
    const { store, stream } = fakeStore(messages);
    shellRoot.install({ chat: { ...shellRoot.shell().chat, store } });
    render(<StreamedChatColumn sessionId="s" older={undefined} changesBar workspace={null} />, {
      wrapper: shellRoot.Wrapper,
    });
    seen.rendered = [];
    return stream;
  }

  test('pieces within a frame render the streaming answer once, with the latest text; older answers never', () => {
    const stream = mount([
      msg('q1', 'user', 'first', 'done'),
      msg('a1', 'assistant', 'one', 'done'),
      msg('q2', 'user', 'second', 'done'),
      msg('a2', 'assistant', '', 'streaming'),
    ]);
    stream('Hel');
    stream('Hello');
    expect(seen.rendered).toEqual([]);
    runFrame();
    stream('Hello, wor');
    stream('Hello, world');
    runFrame();
    // The answer settles at once, without a frame; the older answer ("one") is never drawn again.
    stream('Hello, world!', 'done');
    expect(seen.rendered).toEqual(['Hello', 'Hello, world', 'Hello, world!']);
  });
});
