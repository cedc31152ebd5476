import { memoryBoards, startsNoPrompts } from '../../test/memoryBoards';
import { FakeShell } from '../../test/fakeShell';
import { QuitHandshake } from '../core/shell/quit';
import type { KvLike } from './host';
import { createBoardsRuntime, startBoardsHost } from '.';

/** Store files kept in memory; `saved` holds what each file last wrote. */
function memoryStores() {
  const saved = new Map<string, Record<string, unknown>>();
  const kv = async (file: string): Promise<KvLike> => {
    const values: Record<string, unknown> = {};
    return {
      get: async <T>(key: string) => values[key] as T | undefined,
      set: async (key: string, value: unknown) => void (values[key] = structuredClone(value)),
      save: async () => void saved.set(file, structuredClone(values)),
    };
  };
  return { saved, kv };
}

describe('startBoardsHost', () => {
  it('writes the runs and preferences still waiting for their save when the app quits', async () => {
    new FakeShell().on('plugin:app|quit_ack', () => null);
    const m = memoryBoards('ask');
    m.board('ops', { title: 'Ops', actions: [{ id: 'ping', title: 'Ping', run: 'true' }] });
    const stores = memoryStores();
    const quit = new QuitHandshake();
    // Timers never fire here: a store is written only when something flushes it.
    const runtime = createBoardsRuntime(
      { ...m.deps, kv: stores.kv },
      { authorize: async () => ({ allowed: false, message: 'not in this test' }) },
      quit,
      startsNoPrompts,
    );
    await startBoardsHost(runtime, {});
    const key = `w1::${m.root}::ops`;
    const finished = { id: 'r1', actionId: 'ping', status: 'ok', startedAt: m.clock.now };
    runtime.host.setRuns(key, [finished]);
    runtime.host.pauseAll(true);
    const runsBefore = stores.saved.get('boards-runs.json')?.runs;
    expect(JSON.stringify(runsBefore ?? null)).not.toContain('"r1"');

    await quit.run(() => undefined);

    expect(JSON.stringify(stores.saved.get('boards-runs.json')?.runs)).toContain('"status":"ok"');
    expect(stores.saved.get('boards-prefs.json')?.prefs).toMatchObject({ pausedAll: true });
  });
});
