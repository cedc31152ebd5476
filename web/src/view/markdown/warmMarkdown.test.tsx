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
