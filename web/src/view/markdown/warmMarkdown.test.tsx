import { registerMountingList } from '../turn/messageMount';
import { warmMarkdown } from './warmMarkdown';

const idle = vi.hoisted(() => [] as (() => void)[]);
const rendered = vi.hoisted(() => [] as string[]);
vi.mock('../../core/page/runWhenIdle', () => ({ runWhenIdle: (callback: () => void) => idle.push(callback) }));
vi.mock('./Markdown', () => ({
  preloadMarkdown: () =>
    Promise.resolve(function Renderer({ children }: { children: string }) {
      rendered.push(children);
      return <p>{children}</p>;
    }),
}));

async function nextIdle() {
  await vi.waitFor(() => expect(idle.length).toBeGreaterThan(0));
  idle.shift()!();
}

beforeEach(() => {
  idle.length = 0;
  rendered.length = 0;
});

test('renders a new sample text once per idle period, for the passes asked', async () => {
  warmMarkdown(3);
  await nextIdle();
  await nextIdle();
  await nextIdle();
  expect(rendered).toHaveLength(3);
  expect(new Set(rendered).size).toBe(3);
  expect(rendered[0]).toContain('$$');
  // The last pass asked for nothing more.
  idle.shift()?.();
  expect(rendered).toHaveLength(3);
});

test('waits while a message list is mounting', async () => {
  const release = registerMountingList();
  warmMarkdown(1);
  expect(rendered).toHaveLength(0);
  expect(idle).toHaveLength(1);
  release();
  idle.shift()!();
  await vi.waitFor(() => expect(rendered).toHaveLength(1));
});

test('lays the sample out in the page, hidden, and leaves nothing behind', async () => {
  const measured: { connected: boolean; text: string; hidden: string }[] = [];
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    measured.push({ connected: this.isConnected, text: this.textContent ?? '', hidden: this.style.visibility });
    return 0;
  });
  const before = document.body.childElementCount;
  warmMarkdown(1);
  await nextIdle();
  await vi.waitFor(() => expect(rendered).toHaveLength(1));
  expect(measured).toEqual([{ connected: true, text: rendered[0], hidden: 'hidden' }]);
  expect(document.body.childElementCount).toBe(before);
});
