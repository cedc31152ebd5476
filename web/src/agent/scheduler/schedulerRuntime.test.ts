import type { ToolContext } from '../tools/context';
import { SchedulerEngine } from './schedulerEngine';
import type { SchedulerDoc } from './schedulerTypes';
import { installSchedulerRuntime, schedulerToolOfPage } from './schedulerRuntime';

const context = { model: 'm1', sessionId: 's1', turnId: 't1' } as unknown as ToolContext;

function installEngine(): SchedulerEngine {
  let saved: SchedulerDoc | undefined;
  const engine = new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
  });
  installSchedulerRuntime({ engine, initialize: async () => undefined });
  return engine;
}

let engine: SchedulerEngine | null = null;
afterEach(() => {
  engine?.stop();
  engine = null;
  installSchedulerRuntime(null);
});

describe("the page's scheduler tool", () => {
  test.each([
    ['no scheduler on the page', false, { action: 'list' }, { ok: false, error: 'unavailable' }],
    ['a listing of an empty engine', true, { action: 'list' }, { ok: true, content: 'No scheduled tasks.' }],
    ['an unknown action', true, { action: 'explode' }, { ok: false, error: 'bad_action' }],
  ])('%s', async (_, installed, args, expected) => {
    if (installed) {
      engine = installEngine();
      await engine.start();
    }
    expect(await schedulerToolOfPage(args, context)).toMatchObject(expected);
  });
});
