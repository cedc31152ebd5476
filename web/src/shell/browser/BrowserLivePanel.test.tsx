import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { BrowserFrame } from '../../core/browser/records';
import { closeBrowserLive, remoteLiveSource, type LiveFrameSource } from '../../core/browser/liveView';
import {
  activeComputerSwitch,
  LOCAL_COMPUTER,
  remoteComputer,
  type ActiveComputerSwitch,
} from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { LiveViewButton } from '../../view/turn/BrowserStep';
import { servicesWrapper, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { FakeShell } from '../../../test/fakeShell';
import { BrowserLiveHost, BrowserLivePanel } from './BrowserLivePanel';

let shell: FakeShell;
// The computer the page works on, as the root hands it down.
let computer: ActiveComputerSwitch;

const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

const frame = (seq: number, over: Partial<BrowserFrame> = {}): BrowserFrame => ({
  seq,
  data: `JPEG${seq}`,
  width: 1280,
  height: 800,
  tab: 'T1',
  headless: true,
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell();
  computer = activeComputerSwitch();
  closeBrowserLive();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  closeBrowserLive();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const image = () => screen.queryByTestId('browser-live-image');

/** Opens the floating panel the way a user does: the browser card's "Live view" button. */
async function openFromCard() {
  render(
    <>
      <LiveViewButton />
      <BrowserLiveHost />
    </>,
    { wrapper: servicesWrapper(viewServicesOver(undefined, { computer })) },
  );
  expect(screen.queryByTestId('browser-live-panel')).toBeNull();
  fireEvent.click(screen.getByTestId('browser-live-open'));
  await flush();
}

/** Controls the desk over the relay; its link offers the live view through `browserLive`, if given. */
function control(browserLive?: LiveFrameSource) {
  act(() => computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, RELAY, browserLive ? { browserLive } : {})));
}

describe('the live browser panel', () => {
  test('polls browser_frame every 350 ms with the last seq shown, keeping the picture on null', async () => {
    const answers: (BrowserFrame | null)[] = [frame(5), null, null, frame(9)];
    shell.on('browser_frame', () => answers.shift() ?? null);
    await openFromCard();
    expect(screen.getByTestId('browser-live-panel').dataset.variant).toBe('floating');
    expect(image()!.getAttribute('src')).toBe('data:image/jpeg;base64,JPEG5');
    await tick(350);
    await tick(350);
    expect(image()!.getAttribute('src')).toBe('data:image/jpeg;base64,JPEG5');
    await tick(350);
    expect(image()!.dataset.seq).toBe('9');
    await tick(350);
    expect(shell.callsOf('browser_frame').map((c) => c.args)).toEqual([
      {},
      { since: 5 },
      { since: 5 },
      { since: 5 },
      { since: 9 },
    ]);
  });

  test('shows a waiting text until the first frame, and a failing poll keeps the last picture', async () => {
    let fail = false;
    const answers: (BrowserFrame | null)[] = [null, frame(2)];
    shell.on('browser_frame', () => (fail ? Promise.reject('tab is gone') : (answers.shift() ?? null)));
    await openFromCard();
    expect(screen.getByTestId('browser-live-empty').textContent).toContain('No browser picture yet');
    await tick(350);
    expect(image()!.dataset.seq).toBe('2');
    fail = true;
    await tick(350);
    expect(screen.getByTestId('browser-live-error').textContent).toBe('tab is gone');
    expect(image()!.dataset.seq).toBe('2');
    fail = false;
    await tick(350);
    expect(screen.queryByTestId('browser-live-error')).toBeNull();
  });

  test('slow mode polls every 700 ms; closing stops the polling', async () => {
    shell.on('browser_frame', () => null);
    await openFromCard();
    fireEvent.click(screen.getByTestId('browser-live-slow'));
    await flush();
    const before = shell.callsOf('browser_frame').length;
    await tick(699);
    expect(shell.callsOf('browser_frame')).toHaveLength(before);
    await tick(1);
    expect(shell.callsOf('browser_frame')).toHaveLength(before + 1);
    fireEvent.click(screen.getByTestId('browser-live-close'));
    await tick(5000);
    expect(screen.queryByTestId('browser-live-panel')).toBeNull();
    expect(shell.callsOf('browser_frame')).toHaveLength(before + 1);
  });

  test('a poll that is still out is not sent again', async () => {
    let release: (f: BrowserFrame) => void = () => undefined;
    shell.on('browser_frame', () => new Promise<BrowserFrame>((resolve) => (release = resolve)));
    await openFromCard();
    await tick(350 * 4);
    expect(shell.callsOf('browser_frame')).toHaveLength(1);
    await act(async () => release(frame(3)));
    await tick(350);
    expect(shell.callsOf('browser_frame').map((c) => c.args)).toEqual([{}, { since: 3 }]);
  });

  test.each([
    ['a headless browser hides the front button', true, false],
    ['a windowed browser fronts the frame tab', false, true],
  ])('%s', async (_name, headless, shown) => {
    shell.on('browser_frame', () => frame(1, { headless, tab: 'TAB-7' }));
    shell.on('browser_front', () => '"ok"');
    await openFromCard();
    const button = screen.queryByTestId('browser-live-front');
    expect(!!button).toBe(shown);
    if (!button) return;
    fireEvent.click(button);
    await flush();
    expect(shell.callsOf('browser_front').map((c) => c.args)).toEqual([{ tab: 'TAB-7' }]);
  });

  test('a front that fails says why', async () => {
    shell.on('browser_frame', () => frame(1, { headless: false }));
    shell.on('browser_front', () => Promise.reject('NOT_FOUND: no tab T1'));
    await openFromCard();
    fireEvent.click(screen.getByTestId('browser-live-front'));
    await flush();
    expect(screen.getByTestId('browser-live-error').textContent).toBe('NOT_FOUND: no tab T1');
  });
});

describe('the remote source', () => {
  test('polls "browser.live" every 1000 ms with the last seq, shows the hold and offers no front', async () => {
    const calls: [string, unknown][] = [];
    const answers = [
      { frame: frame(4, { headless: false }), held: false },
      { frame: null, held: true },
    ];
    const source = remoteLiveSource(async (method, args) => {
      calls.push([method, args]);
      return answers.shift() ?? { frame: null, held: true };
    });
    render(<BrowserLivePanel source={source} onClose={() => undefined} variant="pane" />);
    await flush();
    expect(image()!.dataset.seq).toBe('4');
    expect(screen.queryByTestId('browser-live-front')).toBeNull();
    expect(screen.queryByTestId('browser-live-held')).toBeNull();
    await tick(999);
    expect(calls).toHaveLength(1);
    await tick(1);
    expect(calls).toEqual([
      ['browser.live', {}],
      ['browser.live', { since: 4 }],
    ]);
    expect(image()!.dataset.seq).toBe('4');
    expect(screen.getByTestId('browser-live-held').textContent).toBe('Held by you');
    expect(shell.callsOf('browser_frame')).toHaveLength(0);
  });

  test("while controlling, the panel reads that computer's source, or says the link has none", async () => {
    computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, RELAY));
    await openFromCard();
    expect(screen.getByTestId('browser-live-unavailable')).toBeTruthy();
    fireEvent.click(screen.getByTestId('browser-live-close'));
    await flush();
    expect(screen.queryByTestId('browser-live-panel')).toBeNull();

    const call = vi.fn(async () => ({ frame: frame(1), held: false }));
    control(remoteLiveSource(call));
    fireEvent.click(screen.getByTestId('browser-live-open'));
    await flush();
    expect(image()!.dataset.seq).toBe('1');
    expect(call).toHaveBeenCalledWith('browser.live', {});
    expect(shell.callsOf('browser_frame')).toHaveLength(0);
  });

  test('switching computers while the panel is open shows the new one, asked afresh', async () => {
    shell.on('browser_frame', () => frame(40));
    await openFromCard();
    expect(image()!.dataset.seq).toBe('40');

    const call = vi.fn(async (_method: string, _args: unknown) => ({ frame: null, held: false }));
    control(remoteLiveSource(call));
    await flush();
    // The desk numbers its own frames: it is asked for its newest, not for one after 40.
    expect(call.mock.calls[0]).toEqual(['browser.live', {}]);
    expect(image()).toBeNull();
    expect(screen.getByTestId('browser-live-empty')).toBeTruthy();
    const polledHere = shell.callsOf('browser_frame').length;

    act(() => computer.use(LOCAL_COMPUTER));
    await flush();
    expect(
      shell
        .callsOf('browser_frame')
        .slice(polledHere)
        .map((c) => c.args),
    ).toEqual([{}]);
    expect(image()!.dataset.seq).toBe('40');
  });
});
