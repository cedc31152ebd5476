import { act, render } from '@testing-library/react';
import type { ChatStoreLike, ChatStoreState, SessionMessage } from '../services';
import { textOnly, useStreamedMessages } from './streamFrames';

function fakeStore(bySession: Record<string, SessionMessage[]>) {
  let state = { bySession, busy: {} } as unknown as ChatStoreState;
  const listeners = new Set<() => void>();
  const store: ChatStoreLike = {
    getState: () => state,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const set = (id: string, messages: SessionMessage[]) => {
    state = { ...state, bySession: { ...state.bySession, [id]: messages } };
    act(() => listeners.forEach((l) => l()));
  };
  return { store, set };
}

const msg = (key: string, content: string, status: SessionMessage['status']) =>
  ({ key, role: 'assistant', content, status }) as SessionMessage;

describe('messages of the chat page while an answer streams', () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => undefined;
    });
  });
  afterEach(() => vi.unstubAllGlobals());
  const runFrame = () =>
    act(() => {
      const due = frames;
      frames = [];
      due.forEach((f) => f(0));
    });

  function mount(store: ChatStoreLike) {
    const seen: string[] = [];
    function Probe() {
      const messages = useStreamedMessages(store, 's');
      seen.push(messages.map((m) => `${m.content}/${m.status}`).join(' '));
      return null;
    }
    render(<Probe />);
    return seen;
  }

  test('streamed text reaches the page once per frame, with the latest text', () => {
    const { store, set } = fakeStore({ s: [msg('u', 'q', 'done'), msg('a', '', 'streaming')] });
    const seen = mount(store);
    set('s', [msg('u', 'q', 'done'), msg('a', 'He', 'streaming')]);
    set('s', [msg('u', 'q', 'done'), msg('a', 'Hello', 'streaming')]);
    expect(seen).toEqual(['q/done /streaming']);
    runFrame();
    expect(seen).toEqual(['q/done /streaming', 'q/done Hello/streaming']);
    expect(frames).toHaveLength(0);
  });

  test.each([
    ['the answer settles', [msg('u', 'q', 'done'), msg('a', 'Hello!', 'done')], 'q/done Hello!/done'],
    [
      'a message is added',
      [msg('u', 'q', 'done'), msg('a', 'Hello', 'streaming'), msg('u2', 'next', 'done')],
      'q/done Hello/streaming next/done',
    ],
  ])('%s: at once, without waiting for the frame', (_name, next, shown) => {
    const { store, set } = fakeStore({ s: [msg('u', 'q', 'done'), msg('a', '', 'streaming')] });
    const seen = mount(store);
    set('s', [msg('u', 'q', 'done'), msg('a', 'He', 'streaming')]);
    set('s', next);
    expect(seen.at(-1)).toBe(shown);
    // The frame asked for the streamed text was called off.
    runFrame();
    expect(seen.at(-1)).toBe(shown);
    expect(seen.filter((s) => s.includes('He/'))).toEqual([]);
  });
});

describe('which changes the turn records leave alone', () => {
  const q = msg('u', 'q', 'done');
  const a = msg('a', 'He', 'streaming');
  const process = { agentTools: [] };
  test.each<[string, SessionMessage[], boolean]>([
    ['only the newest text grew', [q, { ...a, content: 'Hello' }], true],
    ['nothing changed but the array', [q, a], true],
    ['the newest message settled', [q, { ...a, status: 'done' }], false],
    ['its tool record changed', [q, { ...a, process }], false],
    ['it was stopped', [q, { ...a, stopped: true }], false],
    ['it failed', [q, { ...a, status: 'error', error: 'boom' }], false],
    ['a message was added', [q, a, msg('b', '', 'pending')], false],
    ['an older message was replaced', [{ ...q }, a], false],
    ['another message took the last place', [q, { ...a, key: 'b' }], false],
  ])('%s', (_name, next, same) => {
    expect(textOnly([q, a], next)).toBe(same);
  });
});
