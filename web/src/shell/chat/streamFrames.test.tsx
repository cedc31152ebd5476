import { act, render } from '@testing-library/react';
import type { ChatStoreLike, ChatStoreState, SessionMessage } from '../services';
import { textOnly, useMessageRecords, useStreamedMessages } from './streamFrames';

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

/** Animation frames held until the test runs them: `run` runs those due, `pending` counts them. */
function manualFrames(): { run: () => void; pending: () => number } {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      frames[id - 1] = () => undefined;
    });
  });
  afterEach(() => vi.unstubAllGlobals());
  const run = () =>
    act(() => {
      const due = frames;
      frames = [];
      due.forEach((f) => f(0));
    });
  return { run, pending: () => frames.length };
}

describe('messages of the chat page while an answer streams', () => {
  const { run: runFrame, pending } = manualFrames();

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
    expect(pending()).toBe(0);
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

describe('the turn records of a conversation for the views beside the list', () => {
  const { run: runFrame } = manualFrames();
  const q = msg('u', 'q', 'done');

  function mount(store: ChatStoreLike, sessionId = 's') {
    const seen: (readonly SessionMessage[])[] = [];
    function Probe({ id }: { id: string }) {
      seen.push(useMessageRecords(store, id));
      return null;
    }
    const view = render(<Probe id={sessionId} />);
    return { seen, show: (id: string) => view.rerender(<Probe id={id} />) };
  }

  test('a view reading the records does not render while only the answer text grows', () => {
    const { store, set } = fakeStore({ s: [q, msg('a', '', 'streaming')] });
    const { seen } = mount(store);
    for (const text of ['He', 'Hel', 'Hello']) {
      set('s', [q, msg('a', text, 'streaming')]);
      runFrame();
    }
    expect(seen).toHaveLength(1);
    expect(seen[0]!.at(-1)!.content).toBe('');
  });

  test('a tool record of the streaming answer reaches it once per frame, with the latest text', () => {
    const { store, set } = fakeStore({ s: [q, msg('a', '', 'streaming')] });
    const { seen } = mount(store);
    const tools = (n: number) => ({ agentTools: Array.from({ length: n }, (_, i) => ({ id: `t${i}` })) });
    set('s', [q, { ...msg('a', 'He', 'streaming'), process: tools(1) }]);
    set('s', [q, { ...msg('a', 'Hello', 'streaming'), process: tools(2) }]);
    expect(seen).toHaveLength(1);
    runFrame();
    expect(seen).toHaveLength(2);
    expect(seen[1]!.at(-1)).toMatchObject({ content: 'Hello', process: tools(2) });
  });

  test.each<[string, SessionMessage[]]>([
    ['the answer settles', [q, msg('a', 'Hello', 'done')]],
    ['a message is added', [q, msg('a', 'Hello', 'streaming'), msg('u2', 'next', 'done')]],
  ])('%s: at once, with the text it has by then', (_name, next) => {
    const { store, set } = fakeStore({ s: [q, msg('a', '', 'streaming')] });
    const { seen } = mount(store);
    set('s', [q, msg('a', 'He', 'streaming')]);
    set('s', next);
    expect(seen.at(-1)).toBe(next);
    runFrame();
    expect(seen.at(-1)).toBe(next);
  });

  test('another conversation shows its own messages, even when its last one has the same key', () => {
    const other = [msg('a', 'elsewhere', 'streaming')];
    const { store } = fakeStore({ s: [msg('a', 'here', 'streaming')], t: other });
    const { seen, show } = mount(store);
    show('t');
    expect(seen.at(-1)).toBe(other);
  });
});
