import { activeHooks, hookSessionKey, hooksSuspended, suspendHooks, type HookEngine } from './hooks';

describe('pausing hooks for a session', () => {
  const engine: HookEngine = { dispatch: async () => null };

  test('overlapping pauses are counted: the session stays paused until the last release, and a release counts once', () => {
    const first = suspendHooks('conv-1');
    const second = suspendHooks('conv-1#sub-abcdefgh');
    expect(activeHooks(engine, 'conv-1')).toBeNull();
    first();
    first();
    expect(hooksSuspended('conv-1')).toBe(true);
    second();
    expect(hooksSuspended('conv-1')).toBe(false);
    expect(activeHooks(engine, 'conv-1#sub-abcdefgh')).toBe(engine);
  });

  test.each([
    ['conv-1', 'conv-1'],
    ['conv-1#sub-abcdefgh', 'conv-1'],
    ['conv-1#sub-a#b', 'conv-1'],
    ['', ''],
  ])('session %j pauses under key %j', (id, key) => {
    expect(hookSessionKey(id)).toBe(key);
  });

  test("the engine's own suspension is held for as long as ours, and a failing engine does not keep ours held", () => {
    const released = vi.fn();
    const suspend = vi.fn(() => released);
    const release = suspendHooks('conv-2', { ...engine, suspend });
    expect(suspend).toHaveBeenCalledWith('conv-2');
    release();
    expect(released).toHaveBeenCalledTimes(1);

    const broken: HookEngine = {
      ...engine,
      suspend: () => () => {
        throw new Error('engine gone');
      },
    };
    suspendHooks('conv-3', broken)();
    expect(hooksSuspended('conv-3')).toBe(false);
  });

  test('no engine stays no engine', () => {
    expect(activeHooks(null, 'conv-4')).toBeNull();
    expect(activeHooks(undefined, 'conv-4')).toBeNull();
  });
});
