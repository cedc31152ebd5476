import { AndroidBackStack } from './androidBackStack';

let press: (() => void) | null = null;
let listening = 0;
let unlistened = 0;

let stack: AndroidBackStack;
const pushAndroidBack = (handler: () => void) => stack.push(handler);
const androidBackDepth = () => stack.depth();

function useEnv(android: boolean) {
  stack = new AndroidBackStack({
    isAndroid: () => android,
    onBack: async (handler) => {
      press = handler;
      listening += 1;
      return () => {
        unlistened += 1;
      };
    },
  });
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  press = null;
  listening = 0;
  unlistened = 0;
});
afterEach(() => {
  document.body.replaceChildren();
});

describe('android back stack', () => {
  it('does nothing off Android', () => {
    useEnv(false);
    const handler = vi.fn();
    const remove = pushAndroidBack(handler);
    expect([androidBackDepth(), listening]).toEqual([0, 0]);
    remove();
  });

  it('runs the newest handler, listens only while one is registered', async () => {
    useEnv(true);
    const calls: string[] = [];
    const removeSheet = pushAndroidBack(() => calls.push('sheet'));
    const removePage = pushAndroidBack(() => calls.push('page'));
    expect(listening).toBe(1);
    press!();
    removePage();
    press!();
    expect(calls).toEqual(['page', 'sheet']);
    removeSheet();
    await flush();
    expect([androidBackDepth(), unlistened]).toEqual([0, 1]);
  });

  it('an open menu or dialog gets Escape first, and is watched onto the stack', async () => {
    useEnv(true);
    const handler = vi.fn();
    const remove = pushAndroidBack(handler);
    const escapes = vi.fn();
    document.body.addEventListener('keydown', (event) => event.key === 'Escape' && escapes());
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    menu.dataset.state = 'open';
    document.body.append(menu);
    await flush();
    expect(androidBackDepth()).toBe(2);
    press!();
    expect([escapes.mock.calls.length, handler.mock.calls.length]).toEqual([1, 0]);
    menu.dataset.state = 'closed';
    await flush();
    expect(androidBackDepth()).toBe(1);
    press!();
    expect([escapes.mock.calls.length, handler.mock.calls.length]).toEqual([1, 1]);
    remove();
  });
});
