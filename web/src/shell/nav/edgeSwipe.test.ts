import { installEdgeSwipe, swipeGoesBack, swipeStep, type EdgeSwipeEnv } from './edgeSwipe';

type Point = [number, number];

function touchEvent(type: string, point: Point | null, count = 1): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const touch = point ? { clientX: point[0], clientY: point[1] } : undefined;
  const list = touch ? Array.from({ length: count }, () => touch) : [];
  Object.defineProperty(event, 'touches', { value: type === 'touchend' ? [] : list });
  Object.defineProperty(event, 'changedTouches', { value: list });
  return event;
}

function harness(path = '/skills', opts: { enabled?: boolean; canGoBack?: boolean } = {}) {
  const log: string[] = [];
  const env: EdgeSwipeEnv = {
    enabled: () => opts.enabled ?? true,
    path: () => path,
    openDrawer: () => void log.push('drawer'),
    canGoBack: () => opts.canGoBack ?? true,
    back: () => void log.push('back'),
    home: () => void log.push('home'),
  };
  const off = installEdgeSwipe(window, env);
  const swipe = (points: Point[], target: Element = document.body) => {
    target.dispatchEvent(touchEvent('touchstart', points[0]!));
    const moves = points.slice(1).map((p) => {
      const move = touchEvent('touchmove', p);
      target.dispatchEvent(move);
      return move;
    });
    target.dispatchEvent(touchEvent('touchend', points.at(-1)!));
    return moves;
  };
  return { log, swipe, off };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('edge-swipe back', () => {
  test.each([
    [
      'starts 30 px from the edge',
      '/skills',
      [
        [30, 100],
        [70, 105],
        [110, 120],
      ],
      [],
    ],
    [
      '80 px right and 20 px down',
      '/skills',
      [
        [10, 100],
        [50, 110],
        [90, 120],
      ],
      ['back'],
    ],
    [
      'the same swipe on "/chat"',
      '/chat',
      [
        [10, 100],
        [50, 110],
        [90, 120],
      ],
      ['drawer'],
    ],
    [
      'the same swipe on "/"',
      '/',
      [
        [10, 100],
        [50, 110],
        [90, 120],
      ],
      ['drawer'],
    ],
    [
      'too short (70 px)',
      '/skills',
      [
        [10, 100],
        [50, 100],
        [80, 100],
      ],
      [],
    ],
    [
      'mostly downwards first: abandoned',
      '/skills',
      [
        [10, 100],
        [12, 120],
        [100, 125],
      ],
      [],
    ],
    [
      'a steep end (dx 80, dy 70) after locking',
      '/skills',
      [
        [10, 100],
        [30, 102],
        [90, 170],
      ],
      [],
    ],
  ] as [string, string, Point[], string[]][])('a swipe that %s', (_name, path, points, expected) => {
    const h = harness(path);
    h.swipe(points);
    expect(h.log).toEqual(expected);
    h.off();
  });

  test('without history it goes to the chat home instead', () => {
    const h = harness('/settings', { canGoBack: false });
    h.swipe([
      [5, 100],
      [40, 100],
      [100, 100],
    ]);
    expect(h.log).toEqual(['home']);
    h.off();
  });

  test('a locked swipe stops the page from scrolling; controls, the drawer and other layouts are left alone', () => {
    const h = harness();
    const moves = h.swipe([
      [5, 100],
      [40, 102],
    ]);
    expect(moves[0]!.defaultPrevented).toBe(true);
    document.body.innerHTML = '<input id="field"/><div data-phone-drawer><span id="inside"></span></div>';
    for (const id of ['field', 'inside']) {
      h.swipe(
        [
          [5, 100],
          [50, 100],
          [100, 100],
        ],
        document.getElementById(id)!,
      );
    }
    h.off();
    const disabled = harness('/skills', { enabled: false });
    disabled.swipe([
      [5, 100],
      [50, 100],
      [100, 100],
    ]);
    disabled.off();
    expect([...h.log, ...disabled.log]).toEqual([]);
  });

  test('two fingers never start the gesture', () => {
    const h = harness();
    window.dispatchEvent(touchEvent('touchstart', [5, 100], 2));
    window.dispatchEvent(touchEvent('touchmove', [100, 100]));
    window.dispatchEvent(touchEvent('touchend', [100, 100]));
    expect(h.log).toEqual([]);
    h.off();
  });

  test.each([
    [4, 0, 'wait'],
    [8, 6, 'lock'],
    [8, 7, 'wait'],
    [3, 15, 'abandon'],
    [10, 14, 'wait'],
    [-20, 10, 'wait'],
  ] as const)('a move of (%i, %i) before locking: %s', (dx, dy, step) => {
    expect(swipeStep(dx, dy)).toBe(step);
  });

  test.each([
    [72, 0, true],
    [71, 0, false],
    [100, 80, true],
    [100, 81, false],
  ])('ending at (%i, %i) goes back: %s', (dx, dy, back) => {
    expect(swipeGoesBack(dx, dy)).toBe(back);
  });
});
