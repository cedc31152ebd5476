/** When the idle work's markdown renderer loads and warms up: on the workbench only, at idle time. */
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
  const { chatScreensSeam } = await import('./seams');
  const { markWorkbenchShown } = await import('../shell/workbenchShown');
  chatScreensSeam.preloadMarkdownRenderer();
  await new Promise((resolve) => setTimeout(resolve, 0));
  // The sign-in page: nothing loads, nothing is asked of the idle time.
  expect([calls.preload, calls.idle.length, calls.warm]).toEqual([0, 0, 0]);
  markWorkbenchShown();
  expect([calls.preload, calls.idle.length, calls.warm]).toEqual([0, 1, 0]);
  calls.idle.shift()!();
  await vi.waitFor(() => expect(calls.warm).toBe(1));
  expect(calls.preload).toBe(1);
});
