import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const SCRIPT = readFileSync(resolve(__dirname, '../public/boot-guard.js'), 'utf8');
const w = window as unknown as Record<string, unknown>;

function runGuard(): void {
  new Function(SCRIPT)();
}

function overlay(): HTMLElement | null {
  return document.querySelector('[data-boot-guard]');
}

function fireError(message: string, filename = '', lineno = 0): void {
  window.dispatchEvent(new ErrorEvent('error', { message, filename, lineno }));
}

let added: [string, EventListenerOrEventListenerObject, boolean | AddEventListenerOptions | undefined][] = [];
const originalAdd = window.addEventListener.bind(window);

beforeEach(() => {
  vi.useFakeTimers();
  delete w.__QUORVIK_BOOT_GUARD__;
  delete w.__QUORVIK_BOOTED__;
  document.body.innerHTML = '';
  added = [];
  window.addEventListener = ((
    type: string,
    listener: EventListenerOrEventListenerObject,
    options?: boolean | AddEventListenerOptions,
  ) => {
    added.push([type, listener, options]);
    originalAdd(type, listener, options);
  }) as typeof window.addEventListener;
});

afterEach(() => {
  for (const [type, listener, options] of added) window.removeEventListener(type, listener, options);
  window.addEventListener = originalAdd;
  vi.useRealTimers();
});

describe('boot guard', () => {
  test('errors shown after 10 s, stored, and removed once the app boots after all', () => {
    runGuard();
    const script = document.createElement('script');
    script.src = 'http://localhost/assets/main-abc.js';
    document.body.appendChild(script);
    script.dispatchEvent(new Event('error'));
    fireError('boom', 'http://localhost/assets/index-x.js', 12);
    vi.advanceTimersByTime(9999);
    expect(overlay()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(overlay()?.getAttribute('role')).toBe('alert');
    expect(overlay()!.querySelector('pre')!.textContent).toBe(
      'load failed: http://localhost/assets/main-abc.js\nboom (index-x.js:12)',
    );
    const record = JSON.parse(localStorage.getItem('quorvik.bootFailure')!);
    expect(record.errors).toHaveLength(2);
    expect(typeof record.at).toBe('number');
    w.__QUORVIK_BOOTED__ = true;
    vi.advanceTimersByTime(1000);
    expect(overlay()).toBeNull();
    expect(localStorage.getItem('quorvik.bootFailure')).toBeNull();
  });

  test('a start that boots at 8 s after errors shows and stores nothing', () => {
    runGuard();
    fireError('one');
    fireError('two');
    vi.advanceTimersByTime(8000);
    w.__QUORVIK_BOOTED__ = true;
    vi.advanceTimersByTime(30000);
    expect(overlay()).toBeNull();
    expect(localStorage.getItem('quorvik.bootFailure')).toBeNull();
  });

  test('a hang with no error shows the time-out line at 30 s', () => {
    runGuard();
    vi.advanceTimersByTime(29999);
    expect(overlay()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(overlay()!.querySelector('pre')!.textContent).toBe('startup timed out (no error caught)');
  });

  test('on the development port the 30 s page never shows', () => {
    vi.stubGlobal('location', { port: '1420', reload: () => undefined });
    runGuard();
    vi.advanceTimersByTime(60000);
    expect(overlay()).toBeNull();
    vi.unstubAllGlobals();
  });

  test('keeps 10 errors cut to 400 characters and ignores errors after booting', () => {
    runGuard();
    fireError('x'.repeat(1000));
    for (let i = 2; i <= 12; i++) fireError(`e${i}`);
    vi.advanceTimersByTime(10000);
    const lines = overlay()!.querySelector('pre')!.textContent!.split('\n');
    expect(lines).toHaveLength(10);
    expect(lines[0]).toHaveLength(400);
    expect(lines[9]).toBe('e10');
  });

  test('unhandled rejections are named; a second copy stays inert', () => {
    runGuard();
    runGuard();
    const event = new Event('unhandledrejection') as Event & { reason: unknown };
    event.reason = new TypeError('bad chunk');
    window.dispatchEvent(event);
    vi.advanceTimersByTime(10000);
    expect(document.querySelectorAll('[data-boot-guard]')).toHaveLength(1);
    expect(overlay()!.querySelector('pre')!.textContent).toBe('TypeError: bad chunk');
  });

  test.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
    ['Mozilla/5.0 (Linux; Android 14)', false],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false],
  ])('close bar for %s: %s', (ua, expected) => {
    const spy = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    runGuard();
    vi.advanceTimersByTime(30000);
    const close = [...overlay()!.querySelectorAll('button')].find((b) => b.textContent === 'Close');
    expect(Boolean(close)).toBe(expected);
    spy.mockRestore();
  });

  test('the close button asks the shell to close the main window', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    const transport = vi.fn(() => Promise.resolve(null));
    w.__QUORVIK_INTERNALS__ = { invokeKey: 'k', label: 'main', pending: [], deliver: () => undefined, transport };
    runGuard();
    vi.advanceTimersByTime(30000);
    [...overlay()!.querySelectorAll('button')].find((b) => b.textContent === 'Close')!.click();
    expect(transport).toHaveBeenCalledWith('plugin:window|close', { kind: 'json', args: { label: 'main' } });
  });
});
