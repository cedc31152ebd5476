import { act, render } from '@testing-library/react';
import { getShellServices, installShellServices, resetShellServices } from '../services';
import type { ChatStoreLike, ChatStoreState, SessionMessage } from '../services';
import { StreamedChatColumn } from './ChatColumn';

// While an answer streams, each frame renders the streaming answer and nothing else of the list.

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
  let rendered: string[] = [];

  beforeEach(() => {
    frames = [];
    rendered = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => undefined;
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    act(() => resetShellServices());
  });

  function mount(messages: SessionMessage[]) {
    const { store, stream } = fakeStore(messages);
    installShellServices({
      chat: { ...getShellServices().chat, store },
      components: {
        AgentSegments: ({ message }) => {
          rendered.push(`${message.key}:${String(message.content)}`);
          return <span>{String(message.content)}</span>;
        },
      },
    });
    render(<StreamedChatColumn sessionId="s" older={undefined} changesBar workspace={null} />);
    rendered = [];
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
    expect(rendered).toEqual([]);
    runFrame();
    stream('Hello, wor');
    stream('Hello, world');
    runFrame();
    // The answer settles at once, without a frame.
    stream('Hello, world!', 'done');
    expect(rendered).toEqual(['a2:Hello', 'a2:Hello, world', 'a2:Hello, world!']);
  });
});
