import {
  getMcpPrefs,
  loadMcpPrefs,
  reloadMcpPrefs,
  resetMcpPrefsForTests,
  saveMcpPrefs,
  setAllMcpToolsEnabled,
  setMcpPrefsBackend,
  setMcpToolEnabled,
  setRemoteMcpPrefsProvider,
  setServerEnabled,
  subscribeMcpPrefs,
  trustFingerprint,
  revokeFingerprint,
  type McpPrefs,
  type McpPrefsBackend,
  type RemoteMcpPrefsProvider,
} from './mcpPrefs';

function memoryBackend(initial: Record<string, unknown> = {}) {
  const state = { stored: initial, writes: [] as McpPrefs[], failNext: false };
  const backend: McpPrefsBackend = {
    read: async () => JSON.parse(JSON.stringify(state.stored)) as Record<string, unknown>,
    write: async (prefs) => {
      if (state.failNext) {
        state.failNext = false;
        throw new Error('disk full');
      }
      state.writes.push(prefs);
      state.stored = JSON.parse(JSON.stringify(prefs)) as Record<string, unknown>;
    },
  };
  return { state, backend };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => resetMcpPrefsForTests());

describe('loading', () => {
  test.each([
    ['trusted', ['b', 'a', 'a', '', 3], ['a', 'b']],
    ['disabled', 'not a list', []],
    ['manual', ['z', 'Z', 'a'], ['Z', 'a', 'z']],
  ])('%s %j loads as %j', async (key, stored, expected) => {
    setMcpPrefsBackend(memoryBackend({ [key]: stored }).backend);
    await loadMcpPrefs();
    expect(getMcpPrefs()[key as 'trusted']).toEqual(expected);
  });

  test('tool map entries with an empty key or an empty list are dropped', async () => {
    setMcpPrefsBackend(
      memoryBackend({ disabledTools: { '': ['x'], gh: [], fs: ['write', 'read', 7], bad: 'no' } }).backend,
    );
    await loadMcpPrefs();
    expect(getMcpPrefs().disabledTools).toEqual({ fs: ['read', 'write'] });
  });

  test('an unreadable store gives the empty record, and concurrent loads share one read', async () => {
    const read = vi.fn(async () => {
      throw new Error('gone');
    });
    setMcpPrefsBackend({ read, write: async () => undefined });
    await Promise.all([loadMcpPrefs(), loadMcpPrefs()]);
    expect(read).toHaveBeenCalledTimes(1);
    expect(getMcpPrefs()).toEqual({ trusted: [], disabled: [], disabledTools: {}, manual: [] });
  });
});

describe('local changes', () => {
  test('a change that holds already writes nothing; turning all tools on or off always writes', async () => {
    const { state, backend } = memoryBackend({ trusted: ['fp1'] });
    setMcpPrefsBackend(backend);
    await trustFingerprint('fp1');
    await setServerEnabled('gh', true);
    expect(state.writes).toHaveLength(0);
    await setAllMcpToolsEnabled('gh', [], true);
    expect(state.writes).toHaveLength(1);
  });

  test('turning tools off and on again one by one leaves no entry for the server', async () => {
    const { state, backend } = memoryBackend();
    setMcpPrefsBackend(backend);
    await setAllMcpToolsEnabled('gh', ['b', 'a'], false);
    expect(getMcpPrefs().disabledTools).toEqual({ gh: ['a', 'b'] });
    await setMcpToolEnabled('gh', 'a', true);
    await setMcpToolEnabled('gh', 'b', true);
    expect(getMcpPrefs().disabledTools).toEqual({});
    expect(state.stored.disabledTools).toEqual({});
  });

  test('a failed write rejects, restores the record and tells the listeners', async () => {
    const { state, backend } = memoryBackend({ trusted: ['fp1'] });
    setMcpPrefsBackend(backend);
    await loadMcpPrefs();
    const seen: string[][] = [];
    subscribeMcpPrefs(() => seen.push([...getMcpPrefs().trusted]));
    state.failNext = true;
    await expect(revokeFingerprint('fp1')).rejects.toThrow('disk full');
    expect(getMcpPrefs().trusted).toEqual(['fp1']);
    expect(seen.at(-1)).toEqual(['fp1']);
    // The next start reads what the disk holds: the approval was never lost.
    await reloadMcpPrefs();
    expect(getMcpPrefs().trusted).toEqual(['fp1']);
  });
});

describe('remote mode', () => {
  function provider(doc: unknown): RemoteMcpPrefsProvider & { ops: [string, unknown[]][] } {
    const ops: [string, unknown[]][] = [];
    return {
      ops,
      doc: vi.fn(async () => doc),
      op: async (name, args) => {
        ops.push([name, args]);
      },
    };
  }

  test('changes go out by name with their arguments, then the record is read again', async () => {
    const local = memoryBackend();
    setMcpPrefsBackend(local.backend);
    const remote = provider({ disabled: ['gh'] });
    setRemoteMcpPrefsProvider(remote);
    await setServerEnabled('gh', false);
    await setAllMcpToolsEnabled('fs', ['w'], false);
    await trustFingerprint('fp9');
    expect(remote.ops).toEqual([
      ['setServerEnabled', ['gh', false]],
      ['setAllMcpToolsEnabled', ['fs', ['w'], false]],
      ['trustFingerprint', ['fp9']],
    ]);
    expect(remote.doc).toHaveBeenCalledTimes(3);
    expect(getMcpPrefs().disabled).toEqual(['gh']);
    expect(local.state.writes).toHaveLength(0);
  });

  test('a local write is refused while another device is shown', async () => {
    setRemoteMcpPrefsProvider(provider({}));
    await expect(saveMcpPrefs({ trusted: ['x'], disabled: [], disabledTools: {}, manual: [] })).rejects.toThrow(
      'Local MCP prefs must not be written while in remote mode',
    );
  });

  test('switching empties the record at once; a load from the previous device is discarded', async () => {
    const slow = deferred<unknown>();
    setRemoteMcpPrefsProvider({ doc: () => slow.promise, op: async () => undefined });
    const first = loadMcpPrefs();
    const notified: McpPrefs[] = [];
    subscribeMcpPrefs(() => notified.push(getMcpPrefs()));
    setRemoteMcpPrefsProvider(provider({ trusted: ['new-device'] }));
    expect(notified[0]?.trusted).toEqual([]);
    await loadMcpPrefs();
    slow.resolve({ trusted: ['old-device'] });
    await first;
    expect(getMcpPrefs().trusted).toEqual(['new-device']);
  });

  test('a failed read leaves the record empty and asks again next time', async () => {
    const doc = vi
      .fn()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValueOnce({ manual: ['gh'] });
    setRemoteMcpPrefsProvider({ doc, op: async () => undefined });
    await loadMcpPrefs();
    expect(getMcpPrefs().manual).toEqual([]);
    await loadMcpPrefs();
    expect(getMcpPrefs().manual).toEqual(['gh']);
  });
});
