/** When the idle work's markdown warm-up runs: on the workbench only, and then at idle time. */
const calls = vi.hoisted(() => ({ warm: 0, idle: [] as (() => void)[] }));
vi.mock('../core/page/runWhenIdle', () => ({ runWhenIdle: (callback: () => void) => void calls.idle.push(callback) }));
vi.mock('../view', async (original) => ({
  ...(await original<typeof import('../view')>()),
  preloadMarkdown: () => Promise.resolve(() => null),
  warmMarkdown: () => {
    calls.warm += 1;
  },
}));

test('the renderer loads at once, its warm-up waits for the workbench and then for idle time', async () => {
  const { chatScreensSeam } = await import('./seams');
  const { markWorkbenchShown } = await import('../shell/workbenchShown');
  chatScreensSeam.preloadMarkdownRenderer();
  await new Promise((resolve) => setTimeout(resolve, 0));
  // The sign-in page: nothing is asked of the idle time.
  expect([calls.idle.length, calls.warm]).toEqual([0, 0]);
  markWorkbenchShown();
  expect([calls.idle.length, calls.warm]).toEqual([1, 0]);
  calls.idle.shift()!();
  expect(calls.warm).toBe(1);
});
