import { FakeShell } from '../../../test/fakeShell';
import { listen } from './events';
import { INVOKE_KEY_HEADER } from './internals';
import { invoke, invokeBytes, ipcUrl } from './invoke';
import { onFileDrop } from './drops';
import { QuitHandshake } from './quit';
import { KvDocument } from './plugins/store';
import { deliverEvent, installInternals } from './testing/internals';

describe('command channel over fetch', () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    installInternals('k-123');
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  test('posts JSON to ipc://localhost/<command> with the invoke key', async () => {
    fetchMock.mockResolvedValue(new Response('{"ok":1}', { headers: { 'Content-Type': 'application/json' } }));
    expect(await invoke('plugin:store|get', { rid: 1, key: 'a' })).toEqual({ ok: 1 });
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('ipc://localhost/plugin%3Astore%7Cget');
    expect(ipcUrl('workspace_read_text')).toBe('ipc://localhost/workspace_read_text');
    expect(init.method).toBe('POST');
    expect(init.headers[INVOKE_KEY_HEADER]).toBe('k-123');
    expect(init.headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(init.body)).toEqual({ rid: 1, key: 'a' });
  });

  test('raw bytes go as octet-stream with their headers and come back as bytes', async () => {
    fetchMock.mockResolvedValue(
      new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'application/octet-stream' } }),
    );
    const answer = await invokeBytes('model_fetch_start', new Uint8Array([9]), { 'x-qv-fetch': '{}' });
    expect([...(answer as Uint8Array)]).toEqual([1, 2, 3]);
    const init = fetchMock.mock.calls[0]![1];
    expect(init.headers['Content-Type']).toBe('application/octet-stream');
    expect(init.headers['x-qv-fetch']).toBe('{}');
    expect([...init.body]).toEqual([9]);
  });

  test('a non-2xx answer rejects with its text; an empty 2xx body is null', async () => {
    fetchMock.mockResolvedValueOnce(new Response('INVALID_ARGUMENT: missing field `path`', { status: 400 }));
    await expect(invoke('workspace_read_text', {})).rejects.toBe('INVALID_ARGUMENT: missing field `path`');
    fetchMock.mockResolvedValueOnce(new Response('', { status: 200 }));
    expect(await invoke('native_cancel', { id: 'x' })).toBeNull();
  });

  test('without the internals object nothing is sent', async () => {
    delete (window as unknown as Record<string, unknown>).__QUORVIK_INTERNALS__;
    await expect(invoke('x')).rejects.toThrow('shell is not available: x');
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('events', () => {
  test('events queued by the injected stub are replayed when the page subscribes', async () => {
    const internals = installInternals('k');
    internals.deliver({ event: 'deep-link', payload: 'quorvik://early' });
    const seen: unknown[] = [];
    await listen('deep-link', (e) => seen.push(e.payload));
    deliverEvent('deep-link', 'quorvik://later');
    deliverEvent('other', 1);
    expect(seen).toEqual(['quorvik://early', 'quorvik://later']);
  });

  test('a throwing handler does not stop the others; unlisten works; names are checked', async () => {
    installInternals('k');
    const seen: string[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await listen('e', () => {
      throw new Error('bad');
    });
    const off = await listen('e', () => seen.push('b'));
    deliverEvent('e', null);
    off();
    deliverEvent('e', null);
    expect(seen).toEqual(['b']);
    await expect(listen('bad name!', () => undefined)).rejects.toThrow('invalid event name');
  });

  test('store change handlers see only their own document, undefined when removed', async () => {
    const shell = new FakeShell();
    const a = new KvDocument(1, 'a.json');
    const seen: unknown[] = [];
    await a.onKeyChange('k', (v) => seen.push(v));
    shell.emit('store://change', { resourceId: 2, key: 'k', value: 'other doc', exists: true });
    shell.emit('store://change', { resourceId: 1, key: 'j', value: 'other key', exists: true });
    shell.emit('store://change', { resourceId: 1, key: 'k', value: 'v', exists: true });
    shell.emit('store://change', { resourceId: 1, key: 'k', value: null, exists: false });
    expect(seen).toEqual(['v', undefined]);
  });

  test('native file drops deliver their paths', async () => {
    const shell = new FakeShell();
    const drops: unknown[] = [];
    await onFileDrop((e) => drops.push(e));
    shell.emit('drag-drop', { type: 'drop', paths: ['/home/u/a b.txt'], position: { x: 1, y: 2 } });
    shell.emit('drag-drop', 'garbage');
    expect(drops).toEqual([{ type: 'drop', paths: ['/home/u/a b.txt'], position: { x: 1, y: 2 } }]);
  });
});

describe('quit handshake', () => {
  test('flushes settings, waits for shutdown tasks, then acknowledges', async () => {
    const order: string[] = [];
    const shell = new FakeShell().on('plugin:app|quit_ack', () => {
      order.push('ack');
      return null;
    });
    let finishCheckpoint: () => void = () => undefined;
    const flushSettings = async () => {
      order.push('flush');
    };
    const quit = new QuitHandshake();
    quit.register(
      () =>
        new Promise<void>((resolve) => {
          order.push('checkpoint started');
          finishCheckpoint = () => {
            order.push('checkpoint done');
            resolve();
          };
        }),
    );
    const removed = quit.register(() => order.push('removed task'));
    removed();
    quit.register(() => {
      throw new Error('a failing task does not block the acknowledgement');
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await quit.install(flushSettings);
    shell.emit('app-will-quit', null);
    await vi.waitFor(() => expect(order).toContain('checkpoint started'));
    expect(order).not.toContain('ack');
    finishCheckpoint();
    await vi.waitFor(() => expect(order).toContain('ack'));
    expect(order).toEqual(['flush', 'checkpoint started', 'checkpoint done', 'ack']);
    expect(shell.callsOf('plugin:app|quit_ack')).toHaveLength(1);
  });
});
