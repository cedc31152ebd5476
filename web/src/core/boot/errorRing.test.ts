import { fetchTag } from './errorCapture';

// Each case starts a page: an empty ring with no listeners.
let ring: typeof import('./errorRing');
let capture: typeof import('./errorCapture');
beforeEach(async () => {
  vi.resetModules();
  ring = await import('./errorRing');
  capture = await import('./errorCapture');
});

describe('error ring', () => {
  test('duplicates collapse, 20 entries are kept, long messages are cut', () => {
    ring.pushError('UI', 'same');
    ring.pushError('UI', ' same ');
    ring.pushError('UI', '');
    expect(ring.recentErrors(10)).toHaveLength(1);
    for (let i = 1; i <= 20; i++) ring.pushError('UI', `e${i}`);
    expect(ring.recentErrors(30)).toHaveLength(20);
    expect(ring.recentErrors(30).at(-1)!.message).toBe('e1');
    ring.pushError('UI', 'x'.repeat(900));
    expect(ring.recentErrors(1)[0]!.message).toBe(`${'x'.repeat(800)}…`);
    expect(ring.recentErrors(1)[0]!.at).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(ring.lastErrorLine()).toMatch(/^\[\d\d:\d\d:\d\d\] UI: x+…$/);
  });

  test('a failing listener does not stop the others', () => {
    const seen: string[] = [];
    ring.onError(() => {
      throw new Error('bad');
    });
    const off = ring.onError((source, message) => seen.push(`${source}:${message}`));
    ring.pushError('Async task', 'boom');
    off();
    ring.pushError('Async task', 'after');
    expect(seen).toEqual(['Async task:boom']);
  });

  test('failed fetches keep host and path only', () => {
    expect(fetchTag('https://api.test/v1/chat?key=secret#x')).toBe('api.test/v1/chat');
    expect(fetchTag('ipc://localhost/plugin%3Astore%7Cload')).toBe('ipc://localhost/plugin%3Astore%7Cload');
  });

  test('window errors and unhandled rejections reach the ring with their origin', async () => {
    const failing = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    window.fetch = failing;
    capture.installErrorCapture();
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'x is undefined', filename: 'http://h/assets/main-1.js', lineno: 9 }),
    );
    expect(ring.recentErrors(1)[0]).toMatchObject({ source: 'UI', message: 'x is undefined (main-1.js:9)' });
    const error = await window.fetch('https://api.test/a?b=1').catch((e: unknown) => e);
    expect((error as Record<symbol, unknown>)[capture.FETCH_URL_TAG]).toBe('api.test/a');
    const event = new Event('unhandledrejection') as Event & { reason: unknown };
    event.reason = error;
    window.dispatchEvent(event);
    expect(ring.recentErrors(1)[0]).toMatchObject({
      source: 'Async task',
      message: 'TypeError: Failed to fetch (api.test/a)',
    });
  });
});
