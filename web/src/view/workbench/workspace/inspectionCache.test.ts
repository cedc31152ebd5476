import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { WorkspaceInspection } from '../../../agent/inspect/inspector';
import {
  followWorkspacesDocument,
  INSPECTION_FRESH_MS,
  InspectionCache,
  isUnsupportedCommandError,
} from './inspectionCache';
import { countingInspector, newStore } from './testing/panelFixtures';

let base: string;
beforeEach(() => {
  base = mkdtempSync(join(tmpdir(), 'qv-wscache-'));
});
afterEach(() => rmSync(base, { recursive: true, force: true }));

function folder(name: string): string {
  const path = join(base, name);
  mkdirSync(path, { recursive: true });
  return path;
}

test('a view younger than 30 s is reused; an older one, a forced reload or a document change fetch again', async () => {
  const store = newStore();
  const alpha = await store.createWorkspace([folder('alpha')], 'Alpha');
  const { inspect, calls } = countingInspector(store);
  let now = 1_000_000;
  const cache = new InspectionCache({ inspect, now: () => now });
  const off = followWorkspacesDocument(cache, (listener) => store.subscribe(listener));

  await cache.fetch(alpha.id);
  now += INSPECTION_FRESH_MS - 1;
  await cache.fetch(alpha.id);
  expect(calls).toHaveLength(1);

  now += 1;
  await cache.fetch(alpha.id);
  expect(calls).toHaveLength(2);

  await cache.fetch(alpha.id, true);
  expect(calls).toHaveLength(3);

  // Renaming any workspace makes the cached view stale; it stays visible until the next arrives.
  const other = await store.createWorkspace([folder('beta')], 'Beta');
  await store.updateWorkspace(other.id, { name: 'Gamma' });
  expect(cache.state(alpha.id)).toMatchObject({ phase: 'ready' });
  await cache.fetch(alpha.id);
  expect(calls).toHaveLength(4);
  expect(cache.state(alpha.id)).toMatchObject({ phase: 'ready', view: { workspace: { name: 'Alpha' } } });
  off();
});

test('two callers share one request; a forced reload while it runs returns the running one', async () => {
  let release!: (view: WorkspaceInspection) => void;
  let count = 0;
  const cache = new InspectionCache({
    inspect: () => {
      count += 1;
      return new Promise((resolve) => (release = resolve));
    },
  });
  const first = cache.fetch('w');
  const second = cache.fetch('w');
  const forced = cache.fetch('w', true);
  expect(second).toBe(first);
  expect(forced).toBe(first);
  expect(cache.state('w')).toEqual({ phase: 'loading' });
  release({ sessions: { total: 1, running: 0 } } as WorkspaceInspection);
  await first;
  expect(count).toBe(1);
  expect(cache.state('w')).toMatchObject({ phase: 'ready' });
});

test.each([
  ['SCOPE_DENIED: host method not exposed: workspaces.inspect', 'unsupported'],
  ['command workspaces.inspect is not available', 'unsupported'],
  ['Unsupported method', 'unsupported'],
  ['method not found', 'unsupported'],
  ['disk read failed', 'error'],
  ['not supportive', 'error'],
])('a failure "%s" without an earlier view becomes %s', async (message, phase) => {
  const cache = new InspectionCache({ inspect: () => Promise.reject(new Error(message)) });
  await cache.fetch('w');
  expect(cache.state('w')).toEqual(phase === 'error' ? { phase, message } : { phase });
  expect(isUnsupportedCommandError(new Error(message))).toBe(phase === 'unsupported');
});

test('a failed reload keeps the earlier view on screen', async () => {
  let fail = false;
  const view = { sessions: { total: 4, running: 0 } } as WorkspaceInspection;
  const cache = new InspectionCache({
    inspect: () => (fail ? Promise.reject(new Error('boom')) : Promise.resolve(view)),
  });
  await cache.fetch('w');
  fail = true;
  await cache.fetch('w', true);
  expect(cache.state('w')).toEqual({ phase: 'ready', view });
});
