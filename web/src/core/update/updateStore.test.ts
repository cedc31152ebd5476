import type { DownloadEvent, UpdateOffer } from '../shell';
import {
  createUpdateStore,
  formatUpdateBytes,
  hasPendingUpdate,
  MIN_AUTO_SPACING_MS,
  type UpdateDeps,
} from './updateStore';

const OFFER: UpdateOffer = { rid: 7, currentVersion: '1.5.1', version: '1.6.0', date: '2026-12-01', body: 'Notes' };

function setup(over: Partial<UpdateDeps> = {}) {
  let now = 1_000_000;
  const deps: UpdateDeps = {
    channel: () => 'desktop',
    check: vi.fn(async () => OFFER),
    downloadAndInstall: vi.fn(async () => undefined),
    relaunch: vi.fn(async () => undefined),
    now: () => now,
    ...over,
  };
  const store = createUpdateStore(deps);
  return { store, deps, advance: (ms: number) => (now += ms) };
}

describe('the update store', () => {
  test('a manual check shows "checking", then the offer', async () => {
    const { store } = setup();
    const done = store.getState().check({ manual: true });
    expect(store.getState().stage).toEqual({ phase: 'checking' });
    await done;
    expect(store.getState().stage).toEqual({
      phase: 'available',
      info: { version: '1.6.0', notes: 'Notes', date: '2026-12-01' },
    });
    expect(hasPendingUpdate(store.getState().stage)).toBe(true);
  });

  test('automatic checks keep a minute apart and honour the maximum age; a manual one does not wait', async () => {
    const { store, deps, advance } = setup({ check: vi.fn(async () => null) });
    await store.getState().check();
    await store.getState().check();
    expect(deps.check).toHaveBeenCalledTimes(1);
    advance(MIN_AUTO_SPACING_MS);
    await store.getState().check({ maxAgeMs: 30 * 60_000 });
    expect(deps.check).toHaveBeenCalledTimes(1);
    await store.getState().check({ manual: true });
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(store.getState().stage).toEqual({ phase: 'none' });
    advance(30 * 60_000);
    await store.getState().check({ maxAgeMs: 30 * 60_000 });
    expect(deps.check).toHaveBeenCalledTimes(3);
  });

  test.each([
    [true, { phase: 'error', message: 'offline' }],
    [false, { phase: 'idle' }],
  ])('a failed check (manual %s) ends in %o', async (manual, stage) => {
    const { store } = setup({ check: vi.fn(async () => Promise.reject(new Error('offline'))) });
    await store.getState().check({ manual });
    expect(store.getState().stage).toEqual(stage);
  });

  test('no channel, no check; a busy phase is left alone', async () => {
    const none = setup({ channel: () => 'none' });
    await none.store.getState().check({ manual: true });
    expect(none.deps.check).not.toHaveBeenCalled();
    const { store, deps } = setup();
    store.setState({ stage: { phase: 'ready' } });
    await store.getState().check({ manual: true });
    expect(deps.check).not.toHaveBeenCalled();
  });

  test('the download reports its progress and ends ready; a failure ends in error', async () => {
    const seen: unknown[] = [];
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 2048 } },
      { event: 'Progress', data: { chunkLength: 1024 } },
      { event: 'Progress', data: { chunkLength: 1024 } },
      { event: 'Finished' },
    ];
    const { store } = setup({
      downloadAndInstall: vi.fn(async (_rid: number, on: (e: DownloadEvent) => void) => events.forEach(on)),
    });
    store.subscribe((s) => seen.push(s.stage));
    await store.getState().install();
    expect(seen).toEqual([]);
    await store.getState().check({ manual: true });
    seen.length = 0;
    await store.getState().install();
    expect(seen).toEqual([
      { phase: 'downloading', downloaded: 0, total: 0 },
      { phase: 'downloading', downloaded: 0, total: 2048 },
      { phase: 'downloading', downloaded: 1024, total: 2048 },
      { phase: 'downloading', downloaded: 2048, total: 2048 },
      { phase: 'downloading', downloaded: 2048, total: 2048 },
      { phase: 'ready' },
    ]);

    const failing = setup({ downloadAndInstall: vi.fn(async () => Promise.reject(new Error('bad signature'))) });
    await failing.store.getState().check({ manual: true });
    await failing.store.getState().install();
    expect(failing.store.getState().stage).toEqual({ phase: 'error', message: 'bad signature' });
  });

  test.each([
    [0, '0 MB'],
    [1000, '1 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.5 * 1024 * 1024, '5.5 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatUpdateBytes(bytes)).toBe(text);
  });
});
