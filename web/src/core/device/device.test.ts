import { FakeShell } from '../../../test/fakeShell';
import { downscaleSize } from './downscale';
import { fileNameOf, formatBytes } from './openHere';
import { proxyUrlProblem, restoreProxyOverride } from './proxy';
import { freeName, splitExtension } from './save';
import { formFactorOf } from './formFactor';
import { appVersionReader } from './appVersion';
import { uiStore } from '../settings/uiStore';

describe('device helpers', () => {
  test.each([
    ['SOCKS5H://proxy.local:1080', null],
    ['ftp://x', 'scheme'],
    ['http://', 'host'],
    ['  https://p:8080  ', null],
    ['socks4://p', 'scheme'],
  ])('proxyUrlProblem(%s) is %s', (text, problem) => {
    expect(proxyUrlProblem(text)).toBe(problem);
  });

  test('a stored override is re-applied at start-up; an invalid one leaves the host direct', async () => {
    const shell = new FakeShell()
      .on('net_proxy_set_override', () => null)
      .on('plugin:http|fetch', () => {
        throw 'stop';
      });
    uiStore.getState().setProxyOverride('http://proxy.test:3128');
    await restoreProxyOverride();
    expect(shell.callsOf('net_proxy_set_override')[0]!.args).toEqual({ url: 'http://proxy.test:3128' });
    await expect(import('../host/nativeHost').then((m) => m.getHost().http.fetch('https://x.test/'))).rejects.toBe(
      'stop',
    );
    expect(JSON.parse(shell.callsOf('plugin:http|fetch')[0]!.headers!['x-qv-http']!).proxy.all.url).toBe(
      'http://proxy.test:3128',
    );
    uiStore.getState().setProxyOverride(undefined);
  });

  test('free names count up before the extension; a leading dot is not an extension', async () => {
    const existing = new Set(['/p/a.png', '/p/a-1.png', '/p/a-2.png']);
    const exists = async (p: string) => existing.has(p);
    expect(await freeName('/p', 'a.png', exists)).toBe('/p/a-3.png');
    expect(splitExtension('.env')).toEqual(['.env', '']);
    expect(await freeName('/p', 'b', exists)).toBe('/p/b');
  });

  test('sizes, names and form factors', () => {
    expect(downscaleSize(2000, 3000, 2048)).toEqual({ width: 1365, height: 2048 });
    expect(downscaleSize(100, 50)).toEqual({ width: 100, height: 50 });
    expect(fileNameOf('C:\\x\\a:b?.txt')).toBe('a_b_.txt');
    expect(fileNameOf('/')).toBe('file');
    expect(formatBytes(4194305)).toBe('4.0 MB');
    expect(formatBytes(2048)).toBe('2.0 KB');
    expect(formFactorOf('mobile', 599)).toBe('phone');
    expect(formFactorOf('mobile', 600)).toBe('tablet');
    expect(formFactorOf('desktop', 300)).toBe('desktop');
  });

  test('the app version is asked once and falls back to "unknown"', async () => {
    expect(await appVersionReader()()).toBe('web');
    const getAppVersion = appVersionReader();
    const shell = new FakeShell().on('plugin:app|version', () => {
      throw 'x';
    });
    expect(await getAppVersion()).toBe('unknown');
    expect(await getAppVersion()).toBe('unknown');
    expect(shell.callsOf('plugin:app|version')).toHaveLength(1);
  });
});

describe('opening a remote file here', () => {
  test('exactly 4 MiB is fetched; one byte more fails with the size text', async () => {
    const { openPath } = await import('./openHere');
    const { remoteComputer } = await import('../computer/activeComputer');
    let size = 4_194_305;
    const shell = new FakeShell()
      .on('plugin:path|resolve_directory', () => '/home/u/.cache/com.tarvell.quorvik')
      .on('workspace_write_bytes', () => 3)
      .on('open_path', () => null);
    const remote = vi.fn(async (command: string) => (command === 'workspace_file_size' ? size : [1, 2, 3]));
    const link = {
      ready: () => true,
      wait: async () => undefined,
      supports: () => true,
      pushBudget: () => ({ rate: 0, burst: 0, maxFrameBytes: 1 }),
    };
    const box = remoteComputer({ id: 'box', name: 'Box' }, link, { native: remote });
    await expect(openPath(box, 'C:\\Users\\me\\big.bin')).rejects.toThrow(
      'This file is 4.0 MB, over the 4.0 MB limit for remote transfer — open it on that computer',
    );
    size = 4_194_304;
    await openPath(box, 'C:\\Users\\me\\report.pdf');
    expect(remote.mock.calls.map((c) => c[0])).toEqual([
      'workspace_file_size',
      'workspace_file_size',
      'workspace_read_bytes',
    ]);
    expect(shell.callsOf('workspace_write_bytes')[0]!.args).toEqual({
      path: '/home/u/.cache/com.tarvell.quorvik/remote-open/report.pdf',
      contents: [1, 2, 3],
    });
    expect(shell.callsOf('open_path')[0]!.args).toEqual({
      path: '/home/u/.cache/com.tarvell.quorvik/remote-open/report.pdf',
    });
    // The controlled computer's file is read there, never from this computer's disk.
    expect(shell.callsOf('workspace_read_bytes')).toEqual([]);
    expect(shell.callsOf('workspace_file_size')).toEqual([]);
  });
});

describe('proxy changes and saving images', () => {
  test('a rejected override changes neither the settings nor the host', async () => {
    const { changeProxyOverride } = await import('./proxy');
    let reject = true;
    const shell = new FakeShell().on('net_proxy_set_override', () => {
      if (reject) throw 'INVALID_ARGUMENT: bad proxy';
      return { source: 'override' };
    });
    await expect(changeProxyOverride('http://bad')).rejects.toBe('INVALID_ARGUMENT: bad proxy');
    expect(uiStore.getState().proxyOverride).toBeUndefined();
    reject = false;
    expect(await changeProxyOverride('  socks5h://127.0.0.1:9050 ')).toEqual({ source: 'override' });
    expect(shell.callsOf('net_proxy_set_override')[1]!.args).toEqual({ url: 'socks5h://127.0.0.1:9050' });
    expect(uiStore.getState().proxyOverride).toBe('socks5h://127.0.0.1:9050');
    await changeProxyOverride('');
    expect(shell.callsOf('net_proxy_set_override')[2]!.args).toEqual({ url: null });
    expect(uiStore.getState().proxyOverride).toBeUndefined();
  });

  test('on the desktop a name without extension gets a PNG filter and the chosen path is written', async () => {
    const { saveImage } = await import('./save');
    const { refreshCapabilities } = await import('../host/nativeHost');
    const shell = new FakeShell()
      .on('platform_capabilities', () => ({ os: 'linux', family: 'desktop' }))
      .on('plugin:dialog|save', () => '/home/u/Pictures/shot.png')
      .on('workspace_write_bytes', () => 2);
    await refreshCapabilities();
    const outcome = await saveImage(new Blob([new Uint8Array([1, 2])], { type: 'image/png' }), 'shot');
    expect(outcome).toEqual({ kind: 'saved', path: '/home/u/Pictures/shot.png' });
    expect(shell.callsOf('plugin:dialog|save')[0]!.args).toEqual({
      options: { defaultPath: 'shot', filters: [{ name: 'PNG', extensions: ['png'] }] },
    });
    expect(shell.callsOf('workspace_write_bytes')[0]!.args).toEqual({
      path: '/home/u/Pictures/shot.png',
      contents: [1, 2],
    });
    shell.on('plugin:dialog|save', () => null);
    expect(await saveImage(new Blob([]), 'a.jpg')).toEqual({ kind: 'cancelled' });
  });
});
