import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { BrowserStep } from '../../core/browser/records';
import type { ToolCallEntry } from '../../agent/turn';
import { FakeShell } from '../../../test/fakeShell';
import { BrowserStepViewer, browserStepList, clickMarker, shortUrl } from './BrowserStep';
import { ToolCard } from './ToolCard';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

const THUMB = 'data:image/jpeg;base64,dGh1bWI=';

const step = (over: Partial<BrowserStep> = {}): BrowserStep => ({
  url: 'https://shop.test/cart?id=1',
  urlBefore: 'https://shop.test/',
  title: 'Cart',
  added: 3,
  removed: 1,
  newTabs: 0,
  errors: 0,
  failedRequests: 0,
  ...over,
});

const call = (id: string, args: Record<string, unknown>, meta: Record<string, unknown>): ToolCallEntry => ({
  step: 1,
  id,
  name: 'browser_use',
  args,
  status: 'done',
  meta,
});

describe('addresses and the click marker', () => {
  test.each([
    ['https://shop.test/', 'shop.test'],
    ['https://shop.test:8443/a/b?x=1#f', 'shop.test:8443/a/b?…'],
    ['not a url', 'not a url'],
  ])('shortUrl(%j) is %j', (url, short) => {
    expect(shortUrl(url)).toBe(short);
  });

  test.each<[Partial<BrowserStep>, ReturnType<typeof clickMarker>]>([
    [
      { point: [320, 180], viewport: [1280, 720] },
      { left: '25%', top: '25%' },
    ],
    [{ point: [1, 1], viewport: [0, 720] }, null],
    [{ point: [1, 1] }, null],
    [{ viewport: [1280, 720] }, null],
  ])('marker for %j', (over, marker) => {
    expect(clickMarker(step(over))).toEqual(marker);
  });
});

describe('BrowserStepRow', () => {
  test.each<[string, Partial<BrowserStep>, string, string]>([
    ['a moved page', {}, 'shop.test → shop.test/cart?…', '+3 −1 changes'],
    ['the same page', { urlBefore: 'https://shop.test/cart?id=1', added: 0, removed: 0 }, 'Cart', 'No page change'],
    ['no title', { urlBefore: '', title: '' }, 'shop.test/cart?…', '+3 −1 changes'],
    [
      'tabs, errors and failed requests',
      { newTabs: 2, errors: 1, failedRequests: 4 },
      'shop.test → shop.test/cart?…',
      '+3 −1 changes · 2 new tab(s) · 1 error(s) · 4 failed request(s)',
    ],
  ])('%s', (_name, over, address, counts) => {
    render(
      <ToolCard
        data={call('c1', { action: 'click', ref: 'e3' }, { browserStep: step(over), browserThumb: THUMB })}
        turnLive={false}
      />,
    );
    const row = screen.getByTestId('browser-step');
    expect(within(row).getByTestId('browser-step-address').textContent).toBe(address);
    expect(row.textContent).toContain(counts);
  });

  test('another tool with the same meta shows no row', () => {
    render(<ToolCard data={{ ...call('c1', {}, { browserStep: step() }), name: 'computer_use' }} turnLive={false} />);
    expect(screen.queryByTestId('browser-step')).toBeNull();
  });
});

describe('BrowserStepViewer', () => {
  let shell: FakeShell;
  let created: string[];
  let revoked: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    shell = new FakeShell();
    shell.on('workspace_read_bytes', (args) => {
      if (args.path === '/shots/2.jpg') return btoa('jpeg-2');
      return [1, 2, 3];
    });
    created = [];
    revoked = [];
    let n = 0;
    URL.createObjectURL = () => {
      const url = `blob:shot-${++n}`;
      created.push(url);
      return url;
    };
    URL.revokeObjectURL = (url: string) => void revoked.push(url);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  const tools = [
    call(
      'a',
      { action: 'goto', url: 'https://shop.test/' },
      { browserStep: step({ title: 'Home' }), browserThumb: THUMB },
    ),
    call(
      'b',
      { action: 'click', ref: 'e3' },
      { browserStep: step({ shot: '/shots/2.jpg', point: [640, 360], viewport: [1280, 720] }), browserThumb: THUMB },
    ),
    call('x', { action: 'snapshot' }, {}),
    call(
      'c',
      { action: 'run', recipe: 'login' },
      { browserStep: step({ title: '', shot: '/shots/3.jpg' }), browserThumb: THUMB },
    ),
  ];

  test('the turn list takes calls with a step and a thumbnail, labelled by action and first argument', () => {
    expect(browserStepList(tools).map((e) => [e.id, e.label])).toEqual([
      ['a', 'goto https://shop.test/'],
      ['b', 'click e3'],
      ['c', 'run login'],
    ]);
  });

  test('starts at the call, reads the full shot, steps, plays and releases its object URLs', async () => {
    const onClose = vi.fn();
    // The viewer reads the shot on the active computer: this one, here.
    const view = render(<BrowserStepViewer steps={browserStepList(tools)} start={1} onClose={onClose} />, {
      wrapper: servicesWrapper(),
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId('browser-step-viewer-title').textContent).toBe('click e3 Cart');
    expect(screen.getByTestId('browser-step-position').textContent).toBe('Step 2 of 3');
    const image = screen.getByTestId('browser-step-image');
    expect(image.getAttribute('src')).toBe('blob:shot-1');
    expect(image.hasAttribute('data-hd')).toBe(true);
    expect(shell.callsOf('workspace_read_bytes')[0]!.args).toEqual({ path: '/shots/2.jpg' });
    expect(screen.getByTestId('browser-step-marker').style.left).toBe('50%');

    fireEvent.click(screen.getByText('Previous step'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(revoked).toEqual(['blob:shot-1']);
    expect(screen.getByTestId('browser-step-image').getAttribute('src')).toBe(THUMB);
    expect(screen.getByTestId('browser-step-image').hasAttribute('data-hd')).toBe(false);

    fireEvent.click(screen.getByTestId('browser-step-play'));
    expect(screen.getByTestId('browser-step-play').textContent).toBe('Pause');
    await act(() => vi.advanceTimersByTimeAsync(1400));
    expect(screen.getByTestId('browser-step-position').textContent).toBe('Step 2 of 3');
    await act(() => vi.advanceTimersByTimeAsync(1400));
    expect(screen.getByTestId('browser-step-position').textContent).toBe('Step 3 of 3');
    expect(screen.getByTestId('browser-step-viewer-title').textContent).toBe('run login shop.test/cart?…');
    expect(screen.getByTestId('browser-step-play').textContent).toBe('Play this turn');
    await act(() => vi.advanceTimersByTimeAsync(1400));
    expect(screen.getByTestId('browser-step-position').textContent).toBe('Step 3 of 3');

    // Play at the last step starts over.
    fireEvent.click(screen.getByTestId('browser-step-play'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId('browser-step-position').textContent).toBe('Step 1 of 3');

    const last = created.at(-1)!;
    view.unmount();
    expect(revoked).toContain(last);
  });

  test('one step shows no player; the row opens the viewer on the thumbnail', () => {
    render(
      <ToolCard
        data={call('a', { action: 'goto', url: 'https://shop.test/' }, { browserStep: step(), browserThumb: THUMB })}
        turnLive={false}
      />,
      { wrapper: servicesWrapper() },
    );
    fireEvent.click(screen.getByRole('button', { name: 'View larger' }));
    expect(screen.getByTestId('browser-step-viewer')).toBeTruthy();
    expect(screen.queryByTestId('browser-step-play')).toBeNull();
    expect(screen.getByTestId('browser-step-image').getAttribute('src')).toBe(THUMB);
  });
});
