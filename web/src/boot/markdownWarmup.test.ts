/** When the idle work's markdown renderer loads and warms up: on the workbench only, at idle time or when a turn starts. */
const calls = vi.hoisted(() => ({ preload: 0, warm: 0, idle: [] as (() => void)[] }));
vi.mock('../core/page/runWhenIdle', () => ({ runWhenIdle: (callback: () => void) => void calls.idle.push(callback) }));
vi.mock('../view', async (original) => ({
  ...(await original<typeof import('../view')>()),
  preloadMarkdown: () => {
    calls.preload += 1;
    return Promise.resolve(() => null);
  },
  warmMarkdown: () => {
    calls.warm += 1;
  },
}));

test('the renderer waits for the workbench and then for idle time, and warms up once loaded', async () => {
  const { preloadMarkdownWhenNeeded, markWorkbenchShown, runManager } = await freshModules();
  preloadMarkdownWhenNeeded(runManager);
  await new Promise((resolve) => setTimeout(resolve, 0));
  // The sign-in page: nothing loads, nothing is asked of the idle time.
  expect([calls.preload, calls.idle.length, calls.warm]).toEqual([0, 0, 0]);
  markWorkbenchShown();
  expect([calls.preload, calls.idle.length, calls.warm]).toEqual([0, 1, 0]);
  calls.idle.shift()!();
  await vi.waitFor(() => expect(calls.warm).toBe(1));
  expect(calls.preload).toBe(1);
});

/** The warm-up and what it watches, loaded anew, with the counts at zero and a fresh run manager. */
async function freshModules() {
  vi.resetModules();
  Object.assign(calls, { preload: 0, warm: 0, idle: [] });
  const { preloadMarkdownWhenNeeded } = await import('./markdownWarmup');
  const { markWorkbenchShown } = await import('../shell/workbenchShown');
  const { ConversationRunManager } = await import('../agent/run/runManager');
  return { preloadMarkdownWhenNeeded, markWorkbenchShown, runManager: new ConversationRunManager() };
}

test('a turn started before the idle time starts the warm-up at once, and only once', async () => {
  const { preloadMarkdownWhenNeeded, markWorkbenchShown, runManager } = await freshModules();
  preloadMarkdownWhenNeeded(runManager);
  // A turn on the sign-in page (a scheduled task, say) does not start it: no workbench yet.
  let finish = () => {};
  const turn = runManager.start('s-1', () => new Promise<void>((resolve) => (finish = resolve)));
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect([calls.preload, calls.warm]).toEqual([0, 0]);
  // The workbench shows with the turn running: the warm-up starts without waiting for idle time.
  markWorkbenchShown();
  await vi.waitFor(() => expect(calls.warm).toBe(1));
  finish();
  await turn;
  // The idle time that comes later, and the next turn, find it started.
  for (const idle of calls.idle.splice(0)) idle();
  await runManager.start('s-2', () => Promise.resolve());
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect([calls.preload, calls.warm]).toEqual([1, 1]);
});

test('a turn started on the workbench before the idle time starts the warm-up then', async () => {
  const { preloadMarkdownWhenNeeded, markWorkbenchShown, runManager } = await freshModules();
  markWorkbenchShown();
  preloadMarkdownWhenNeeded(runManager);
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect([calls.warm, calls.idle.length]).toEqual([0, 1]);
  await runManager.start('s-1', () => Promise.resolve());
  await vi.waitFor(() => expect(calls.warm).toBe(1));
  calls.idle.shift()!();
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect([calls.preload, calls.warm]).toEqual([1, 1]);
});
