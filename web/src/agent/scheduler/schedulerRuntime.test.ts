import type { ToolContext } from '../tools/context';
import { SchedulerEngine } from './schedulerEngine';
import type { SchedulerDoc } from './schedulerTypes';
import { schedulerToolOfPage } from './schedulerRuntime';

function contextWith(scheduler: SchedulerEngine | null): ToolContext {
  return { model: 'm1', sessionId: 's1', turnId: 't1', services: { scheduler } } as unknown as ToolContext;
}

function memoryEngine(): SchedulerEngine {
  let saved: SchedulerDoc | undefined;
  return new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
  });
}

let engine: SchedulerEngine | null = null;
afterEach(() => {
  engine?.stop();
  engine = null;
});

describe("the page's scheduler tool", () => {
  test.each([
    ['no scheduler on the page', false, { action: 'list' }, { ok: false, error: 'unavailable' }],
    ['a listing of an empty engine', true, { action: 'list' }, { ok: true, content: 'No scheduled tasks.' }],
    ['an unknown action', true, { action: 'explode' }, { ok: false, error: 'bad_action' }],
  ])('%s', async (_, installed, args, expected) => {
    if (installed) {
      engine = memoryEngine();
      await engine.start();
    }
    expect(await schedulerToolOfPage(args, contextWith(engine))).toMatchObject(expected);
  });
});
