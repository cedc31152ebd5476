import { activeComputerSwitch, localComputer, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { localMcp, remoteMcp } from './mcpClient';
import {
  LocalMcpPrefs,
  mcpHostPort,
  RemoteMcpPrefs,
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

describe('loading', () => {
  test.each([
    ['trusted', ['b', 'a', 'a', '', 3], ['a', 'b']],
    ['disabled', 'not a list', []],
    ['manual', ['z', 'Z', 'a'], ['Z', 'a', 'z']],
  ])('%s %j loads as %j', async (key, stored, expected) => {
    const prefs = new LocalMcpPrefs(memoryBackend({ [key]: stored }).backend);
    await prefs.load();
    expect(prefs.get()[key as 'trusted']).toEqual(expected);
  });

  test('tool map entries with an empty key or an empty list are dropped', async () => {
    const prefs = new LocalMcpPrefs(
      memoryBackend({ disabledTools: { '': ['x'], gh: [], fs: ['write', 'read', 7], bad: 'no' } }).backend,
    );
    await prefs.load();
    expect(prefs.get().disabledTools).toEqual({ fs: ['read', 'write'] });
  });

  test('an unreadable store gives the empty record, and concurrent loads share one read', async () => {
    const read = vi.fn(async () => {
      throw new Error('gone');
    });
    const prefs = new LocalMcpPrefs({ read, write: async () => undefined });
    await Promise.all([prefs.load(), prefs.load()]);
    expect(read).toHaveBeenCalledTimes(1);
    expect(prefs.get()).toEqual({ trusted: [], disabled: [], disabledTools: {}, manual: [] });
  });
});

describe('local changes', () => {
  test('a change that holds already writes nothing; turning all tools on or off always writes', async () => {
    const { state, backend } = memoryBackend({ trusted: ['fp1'] });
    const prefs = new LocalMcpPrefs(backend);
    await prefs.trustFingerprint('fp1');
    await prefs.setServerEnabled('gh', true);
    expect(state.writes).toHaveLength(0);
    await prefs.setAllMcpToolsEnabled('gh', [], true);
    expect(state.writes).toHaveLength(1);
  });

  test('turning tools off and on again one by one leaves no entry for the server', async () => {
    const { state, backend } = memoryBackend();
    const prefs = new LocalMcpPrefs(backend);
    await prefs.setAllMcpToolsEnabled('gh', ['b', 'a'], false);
    expect(prefs.get().disabledTools).toEqual({ gh: ['a', 'b'] });
    await prefs.setMcpToolEnabled('gh', 'a', true);
    await prefs.setMcpToolEnabled('gh', 'b', true);
    expect(prefs.get().disabledTools).toEqual({});
    expect(state.stored.disabledTools).toEqual({});
  });

  test('a failed write rejects, restores the record and tells the listeners', async () => {
    const { state, backend } = memoryBackend({ trusted: ['fp1'] });
    const prefs = new LocalMcpPrefs(backend);
    await prefs.load();
    const seen: string[][] = [];
    prefs.subscribe(() => seen.push([...prefs.get().trusted]));
    state.failNext = true;
    await expect(prefs.revokeFingerprint('fp1')).rejects.toThrow('disk full');
    expect(prefs.get().trusted).toEqual(['fp1']);
    expect(seen.at(-1)).toEqual(['fp1']);
    // The next start reads what the disk holds: the approval was never lost.
    const nextStart = new LocalMcpPrefs(backend);
    await nextStart.load();
    expect(nextStart.get().trusted).toEqual(['fp1']);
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

  const link: RemoteLink = {
    ready: () => true,
    wait: async () => undefined,
    supports: () => true,
    pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
  };

  test('changes go out by name with their arguments, then the record is read again', async () => {
    const remote = provider({ disabled: ['gh'] });
    const prefs = new RemoteMcpPrefs(remote);
    await prefs.setServerEnabled('gh', false);
    await prefs.setAllMcpToolsEnabled('fs', ['w'], false);
    await prefs.trustFingerprint('fp9');
    expect(remote.ops).toEqual([
      ['setServerEnabled', ['gh', false]],
      ['setAllMcpToolsEnabled', ['fs', ['w'], false]],
      ['trustFingerprint', ['fp9']],
    ]);
    expect(remote.doc).toHaveBeenCalledTimes(3);
    expect(prefs.get().disabled).toEqual(['gh']);
  });

  test("while another computer is controlled the page changes that computer's record and never this one's", async () => {
    const local = memoryBackend({ trusted: ['here'] });
    const here = localComputer({ refresh: async () => undefined }, localMcp(new LocalMcpPrefs(local.backend)));
    const computer = activeComputerSwitch(here);
    const remote = provider({ trusted: ['there'] });
    computer.use(remoteComputer({ id: 'd1', name: 'Desk' }, link, { mcp: remoteMcp(remote) }));
    const { prefs, approvesHere } = computer.current().mcp;
    expect(approvesHere).toBe(false);
    await prefs.load();
    expect(prefs.get().trusted).toEqual(['there']);
    await prefs.setServerManualOnly('gh', true);
    expect(remote.ops).toEqual([['setServerManualOnly', ['gh', true]]]);
    expect(local.state.writes).toHaveLength(0);
    // Back on this computer its own record is shown again, untouched.
    computer.use(here);
    await computer.current().mcp.prefs.load();
    expect(computer.current().mcp.prefs.get().trusted).toEqual(['here']);
    expect(computer.current().mcp.approvesHere).toBe(true);
  });

  test('of two reads, the later one stays: an answer from before a reload is discarded', async () => {
    const slow = deferred<unknown>();
    const doc = vi
      .fn()
      .mockReturnValueOnce(slow.promise)
      .mockResolvedValueOnce({ trusted: ['new'] });
    const prefs = new RemoteMcpPrefs({ doc, op: async () => undefined });
    const first = prefs.load();
    await prefs.reload();
    slow.resolve({ trusted: ['old'] });
    await first;
    expect(prefs.get().trusted).toEqual(['new']);
  });

  test('a failed read leaves the record empty and asks again next time', async () => {
    const doc = vi
      .fn()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValueOnce({ manual: ['gh'] });
    const prefs = new RemoteMcpPrefs({ doc, op: async () => undefined });
    await prefs.load();
    expect(prefs.get().manual).toEqual([]);
    await prefs.load();
    expect(prefs.get().manual).toEqual(['gh']);
  });
});

test("a controller reads this computer's record once it is loaded, and changes it by name", async () => {
  const { state, backend } = memoryBackend({ disabled: ['gh'] });
  const port = mcpHostPort(new LocalMcpPrefs(backend));
  expect((await port.prefs()).disabled).toEqual(['gh']);
  await port.setServerEnabled('gh', true);
  expect(state.stored.disabled).toEqual([]);
});
