import { registerMountingList, registerStreamingAnswer } from '../turn/messageMount';
import { warmMarkdown } from './warmMarkdown';

const idle = vi.hoisted(() => [] as (() => void)[]);
const rendered = vi.hoisted(() => [] as string[]);
// How many blocks were rendered at each load of the math typesetter, and how the next one ends.
const math = vi.hoisted(() => ({ loads: [] as number[], fail: false }));
vi.mock('../../core/page/runWhenIdle', () => ({ runWhenIdle: (callback: () => void) => idle.push(callback) }));
vi.mock('./Markdown', () => ({
  preloadMarkdown: () =>
    Promise.resolve(function Renderer({ children }: { children: string }) {
      rendered.push(children);
      return <p>{children}</p>;
    }),
  preloadMarkdownMath: () => {
    math.loads.push(rendered.length);
    return math.fail ? Promise.reject(new Error('chunk failed')) : Promise.resolve();
  },
}));

const frames: FrameRequestCallback[] = [];

beforeEach(() => {
  idle.length = 0;
  rendered.length = 0;
  frames.length = 0;
  math.loads.length = 0;
  math.fail = false;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

/** Runs what the warm-up waits for (an idle period or a frame) until it waits for nothing. */
async function drain(): Promise<number[]> {
  const perTask: number[] = [];
  await vi.waitFor(() => expect(idle.length + frames.length).toBeGreaterThan(0));
  while (idle.length + frames.length > 0) {
    const before = rendered.length;
    if (idle.length > 0) idle.shift()!();
    else await nextFrame();
    perTask.push(rendered.length - before);
  }
  return perTask;
}

test('renders the sample one block per task, a new text each time, for the passes asked', async () => {
  warmMarkdown(2);
  const perTask = await drain();
  // No task renders more than one block: the sample is never one long task. One renders none:
  // the math typesetter loads in it, once, before the first formula.
  expect(perTask.filter((n) => n !== 1)).toEqual([0]);
  expect(math.loads).toEqual([rendered.findIndex((text) => text.includes('$'))]);
  const blocks = rendered.length / 2;
  expect(blocks).toBeGreaterThan(5);
  expect(Number.isInteger(blocks)).toBe(true);
  expect(new Set(rendered).size).toBe(rendered.length);
  expect(rendered.slice(0, blocks).some((text) => text.includes('$$'))).toBe(true);
  expect(rendered.slice(0, blocks).some((text) => text.includes('```'))).toBe(true);
  expect(rendered.slice(0, blocks).some((text) => text.includes('|---|'))).toBe(true);
});

/** Runs the step the warm-up asked to run after the next frame. */
async function nextFrame() {
  await vi.waitFor(() => expect(frames.length).toBeGreaterThan(0));
  frames.shift()!(performance.now());
  // The step runs in a task of its own after the frame.
  await new Promise((resolve) => setTimeout(resolve, 0));
}

test("starts after the frame that follows the renderer's loading, not at the next idle period", async () => {
  warmMarkdown(1);
  await nextFrame();
  expect(rendered).toHaveLength(1);
  expect(idle).toHaveLength(0);
});

test('waits while a message list is mounting, and goes on where it stopped', async () => {
  warmMarkdown(1);
  await nextFrame();
  expect(rendered).toHaveLength(1);
  const release = registerMountingList();
  await nextFrame();
  expect(rendered).toHaveLength(1);
  expect(idle).toHaveLength(1);
  release();
  const perTask = await drain();
  expect(perTask.filter((n) => n !== 1)).toEqual([0]);
  expect(new Set(rendered).size).toBe(rendered.length);
  expect(rendered.length).toBeGreaterThan(5);
});

test('waits while an answer streams, and goes on at the next idle period after it ends', async () => {
  warmMarkdown(1);
  await nextFrame();
  expect(rendered).toHaveLength(1);
  const [first, second] = [registerStreamingAnswer(), registerStreamingAnswer()];
  await nextFrame();
  // Nothing waits on a frame or an idle period while the answers stream.
  expect(rendered).toHaveLength(1);
  expect(idle.length + frames.length).toBe(0);
  first();
  first();
  expect(idle.length + frames.length).toBe(0);
  second();
  expect(idle).toHaveLength(1);
  expect(rendered).toHaveLength(1);
  const perTask = await drain();
  expect(perTask.filter((n) => n !== 1)).toEqual([0]);
  expect(new Set(rendered).size).toBe(rendered.length);
  expect(rendered.at(-1)).toContain('closing paragraph');
});

test('lays each block out in the page, hidden, and leaves nothing behind', async () => {
  const measured: { connected: boolean; text: string; hidden: string }[] = [];
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    measured.push({ connected: this.isConnected, text: this.textContent ?? '', hidden: this.style.visibility });
    return 0;
  });
  const before = document.body.childElementCount;
  warmMarkdown(1);
  await nextFrame();
  expect(rendered).toHaveLength(1);
  expect(measured).toEqual([{ connected: true, text: rendered[0], hidden: 'hidden' }]);
  expect(document.body.childElementCount).toBe(before);
  await drain();
  expect(measured.map((m) => m.text)).toEqual(rendered);
  expect(measured.every((m) => m.connected && m.hidden === 'hidden')).toBe(true);
  expect(document.body.childElementCount).toBe(before);
});

test('a typesetter that fails to load leaves the rest of the sample to run', async () => {
  math.fail = true;
  warmMarkdown(1);
  const perTask = await drain();
  expect(math.loads).toHaveLength(1);
  expect(perTask.filter((n) => n !== 1)).toEqual([0]);
  expect(rendered.some((text) => text.includes('$$'))).toBe(true);
  expect(rendered.at(-1)).toContain('closing paragraph');
});
