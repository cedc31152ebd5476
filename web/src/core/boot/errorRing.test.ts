import { fetchTag, installErrorCapture, FETCH_URL_TAG } from './errorCapture';
import { lastErrorLine, onError, pushError, recentErrors, _resetErrorRingForTest } from './errorRing';

beforeEach(() => _resetErrorRingForTest());

describe('error ring', () => {
  test('duplicates collapse, 20 entries are kept, long messages are cut', () => {
    pushError('UI', 'same');
    pushError('UI', ' same ');
    pushError('UI', '');
    expect(recentErrors(10)).toHaveLength(1);
    for (let i = 1; i <= 20; i++) pushError('UI', `e${i}`);
    expect(recentErrors(30)).toHaveLength(20);
    expect(recentErrors(30).at(-1)!.message).toBe('e1');
    pushError('UI', 'x'.repeat(900));
    expect(recentErrors(1)[0]!.message).toBe(`${'x'.repeat(800)}…`);
    expect(recentErrors(1)[0]!.at).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(lastErrorLine()).toMatch(/^\[\d\d:\d\d:\d\d\] UI: x+…$/);
  });

  test('a failing listener does not stop the others', () => {
    const seen: string[] = [];
    onError(() => {
      throw new Error('bad');
    });
    const off = onError((source, message) => seen.push(`${source}:${message}`));
    pushError('Async task', 'boom');
    off();
    pushError('Async task', 'after');
    expect(seen).toEqual(['Async task:boom']);
  });

  test('failed fetches keep host and path only', () => {
    expect(fetchTag('https://api.test/v1/chat?key=secret#x')).toBe('api.test/v1/chat');
    expect(fetchTag('ipc://localhost/plugin%3Astore%7Cload')).toBe('ipc://localhost/plugin%3Astore%7Cload');
  });

  test('window errors and unhandled rejections reach the ring with their origin', async () => {
    const failing = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    window.fetch = failing;
    installErrorCapture();
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'x is undefined', filename: 'http://h/assets/main-1.js', lineno: 9 }),
    );
    expect(recentErrors(1)[0]).toMatchObject({ source: 'UI', message: 'x is undefined (main-1.js:9)' });
    const error = await window.fetch('https://api.test/a?b=1').catch((e: unknown) => e);
    expect((error as Record<symbol, unknown>)[FETCH_URL_TAG]).toBe('api.test/a');
    const event = new Event('unhandledrejection') as Event & { reason: unknown };
    event.reason = error;
    window.dispatchEvent(event);
    expect(recentErrors(1)[0]).toMatchObject({
      source: 'Async task',
      message: 'TypeError: Failed to fetch (api.test/a)',
    });
  });
});
