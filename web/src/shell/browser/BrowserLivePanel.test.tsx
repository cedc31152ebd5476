import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { BrowserFrame } from '../../core/browser/records';
import { closeBrowserLive, remoteLiveSource, setRemoteLiveSource } from '../../core/browser/liveView';
import { LiveViewButton } from '../../view/turn/BrowserStep';
import { FakeShell } from '../../../test/fakeShell';
import { BrowserLiveHost, BrowserLivePanel } from './BrowserLivePanel';

let shell: FakeShell;

// Which computer the page drives: the remote-control mode the panel reads when it opens.
const drive = vi.hoisted(() => ({ kind: 'local' as 'local' | 'remote' }));
vi.mock('../../remote/controller', async (actual) => ({
  ...(await actual<typeof import('../../remote/controller')>()),
  isRemoteMode: () => drive.kind === 'remote',
}));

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
  closeBrowserLive();
  setRemoteLiveSource(null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  drive.kind = 'local';
  closeBrowserLive();
  setRemoteLiveSource(null);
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
  );
  expect(screen.queryByTestId('browser-live-panel')).toBeNull();
  fireEvent.click(screen.getByTestId('browser-live-open'));
  await flush();
}

function remoteMode(kind: 'local' | 'remote') {
  drive.kind = kind;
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

  test('in remote mode the panel reads the installed remote source, or says it has none', async () => {
    remoteMode('remote');
    await openFromCard();
    expect(screen.getByTestId('browser-live-unavailable')).toBeTruthy();
    fireEvent.click(screen.getByTestId('browser-live-close'));
    await flush();
    expect(screen.queryByTestId('browser-live-panel')).toBeNull();

    const call = vi.fn(async () => ({ frame: frame(1), held: false }));
    setRemoteLiveSource(remoteLiveSource(call));
    fireEvent.click(screen.getByTestId('browser-live-open'));
    await flush();
    expect(image()!.dataset.seq).toBe('1');
    expect(call).toHaveBeenCalledWith('browser.live', {});
    expect(shell.callsOf('browser_frame')).toHaveLength(0);
  });
});
