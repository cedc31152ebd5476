import { FakeShell } from '../../../test/fakeShell';
import {
  getCapabilities,
  getHost,
  hasNativeHost,
  hostKind,
  onCapabilitiesChange,
  refreshCapabilities,
  resolvePlatformOs,
  watchCapabilityChanges,
} from './nativeHost';

describe('web host (no shell internals)', () => {
  test.each([
    ['native', () => getHost().native('workspace_read_text', {}), 'run native command workspace_read_text'],
    ['kv.load', () => getHost().kv.load('ui.json'), 'open document ui.json'],
    ['sql.load', () => getHost().sql.load('sqlite:quorvik.db'), 'open database sqlite:quorvik.db'],
    ['appInfo.version', () => getHost().appInfo.version(), 'read the app version'],
  ])('%s rejects with the fixed message', async (_name, call, action) => {
    await expect(call()).rejects.toThrow(`No native host in this environment; cannot ${action}`);
  });

  test('has no native host, events are inert and capabilities keep the web defaults', async () => {
    expect(hostKind()).toBe('web');
    expect(hasNativeHost()).toBe(false);
    const unlisten = await getHost().events.listen('deep-link', () => undefined);
    expect(unlisten()).toBeUndefined();
    expect(getHost().http.modelFetch).toBeUndefined();
    const listener = vi.fn();
    onCapabilitiesChange(listener);
    expect(await refreshCapabilities()).toMatchObject({ os: 'web', family: 'web', hasTray: false });
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('application host', () => {
  test('is chosen on every call from the presence of the internals object', () => {
    expect(hostKind()).toBe('web');
    new FakeShell();
    expect(hostKind()).toBe('app');
    delete (window as unknown as Record<string, unknown>).__QUORVIK_INTERNALS__;
    expect(hostKind()).toBe('web');
  });

  test('a failed refresh keeps the previous record and still notifies', async () => {
    const shell = new FakeShell();
    let answer: unknown = { os: 'linux', family: 'desktop', hasTray: true, canRunShell: true };
    shell.on('platform_capabilities', () => {
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    const listener = vi.fn();
    onCapabilitiesChange(listener);
    await refreshCapabilities();
    expect(getCapabilities()).toMatchObject({ os: 'linux', hasTray: true, canPickFilePaths: false });
    answer = new Error('INTERNAL: boom');
    await refreshCapabilities();
    expect(getCapabilities().hasTray).toBe(true);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  test('resolvePlatformOs refreshes once while the record still says web', async () => {
    const shell = new FakeShell().on('platform_capabilities', () => ({ os: 'linux', family: 'desktop' }));
    expect(await resolvePlatformOs()).toBe('linux');
    expect(await resolvePlatformOs()).toBe('linux');
    expect(shell.callsOf('platform_capabilities')).toHaveLength(1);
  });

  test('the record is re-read when the native side reports a machine change', async () => {
    let hasTray = false;
    const shell = new FakeShell().on('platform_capabilities', () => ({ os: 'linux', family: 'desktop', hasTray }));
    await refreshCapabilities();
    await watchCapabilityChanges();
    hasTray = true;
    shell.emit('platform-capabilities-changed', null);
    await vi.waitFor(() => expect(getCapabilities().hasTray).toBe(true));
  });

  test('fetch goes through the HTTP plugin with the proxy and loopback bypass once set', async () => {
    const shell = new FakeShell()
      .on('plugin:http|fetch', () => 7)
      .on('plugin:http|fetch_send', () => ({
        rid: 7,
        status: 200,
        statusText: 'OK',
        url: 'https://a.test/',
        headers: [],
      }))
      .on('plugin:http|fetch_read_body', () => new Uint8Array([104, 105, 0]))
      .on('plugin:http|fetch_cancel', () => null);
    let reads = 0;
    shell.on('plugin:http|fetch_read_body', () =>
      reads++ === 0 ? new Uint8Array([104, 105, 0]) : new Uint8Array([1]),
    );
    const host = getHost();
    host.http.setProxy?.('socks5://127.0.0.1:1080');
    const response = await host.http.fetch('https://a.test/', { method: 'POST', body: 'x' });
    expect(await response.text()).toBe('hi');
    const meta = JSON.parse(shell.callsOf('plugin:http|fetch')[0]!.headers!['x-qv-http']!);
    expect(meta.proxy).toEqual({ all: { url: 'socks5://127.0.0.1:1080', noProxy: 'localhost,127.0.0.1,::1' } });
    host.http.setProxy?.('');
    await host.http.fetch('https://a.test/');
    expect(JSON.parse(shell.callsOf('plugin:http|fetch')[1]!.headers!['x-qv-http']!).proxy).toBeUndefined();
  });
});
