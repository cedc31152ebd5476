import { FakeShell } from '../../../test/fakeShell';
import { asciiJson } from '../shell/plugins/asciiJson';
import { modelFetch, nextModelFetchId } from './modelFetch';

function streamShell(
  chunks: number[][],
  head = { status: 200, statusText: 'OK', headers: [['content-type', 'text/event-stream']] },
) {
  let index = 0;
  return new FakeShell()
    .on('model_fetch_start', () => head)
    .on('model_fetch_read', () => new Uint8Array(chunks[index++] ?? [1]))
    .on('model_fetch_cancel', () => null);
}

function metaOf(shell: FakeShell) {
  return JSON.parse(shell.callsOf('model_fetch_start')[0]!.headers!['x-qv-fetch']!);
}

describe('modelFetch', () => {
  test('streams chunks until the end flag and sends the request record in x-qv-fetch', async () => {
    const shell = streamShell([[104, 105, 0], [33, 0], [1]]);
    const response = await modelFetch('https://api.test/v1/chat', {
      method: 'POST',
      headers: { Authorization: 'Bearer k', 'X-QV-Gateway': 'gw1', 'x-qv-gateway-auth': 'secret' },
      body: 'body',
    });
    expect(response.status).toBe(200);
    expect(await response.text()).toBe('hi!');
    const meta = metaOf(shell);
    expect(meta).toMatchObject({ url: 'https://api.test/v1/chat', method: 'POST', gateway: 'gw1', auth: 'secret' });
    expect(meta.id).toMatch(/^mf-[0-9a-z]+-\d+$/);
    // Each stream of the page gets the next number, so two streams never share an id.
    const number = Number(meta.id.split('-')[2]);
    expect(nextModelFetchId(0)).toBe(`mf-0-${number + 1}`);
    expect(meta.headers).toContainEqual(['authorization', 'Bearer k']);
    expect(meta.headers.map((h: string[]) => h[0])).not.toContain('x-qv-gateway');
    expect([...shell.callsOf('model_fetch_start')[0]!.bytes!]).toEqual([...new TextEncoder().encode('body')]);
    expect(shell.callsOf('model_fetch_read').every((c) => c.args.id === meta.id)).toBe(true);
  });

  test('a chunk that is only the end byte delivers nothing more', async () => {
    streamShell([[1]]);
    const response = await modelFetch('https://api.test/');
    expect(new Uint8Array(await response.arrayBuffer())).toHaveLength(0);
  });

  test('non-ASCII header text reaches x-qv-fetch as \\u escapes, astral characters as two', async () => {
    const shell = streamShell([[1]]);
    await modelFetch('https://api.test/', { headers: { 'x-note': 'caf\u00e9\u007f' } });
    const raw = shell.callsOf('model_fetch_start')[0]!.headers!['x-qv-fetch']!;
    expect(/^[\x00-\x7e]*$/.test(raw)).toBe(true);
    expect(raw).toContain('caf\\u00e9\\u007f');
    expect(JSON.parse(raw).headers).toContainEqual(['x-note', 'caf\u00e9\u007f']);
    expect(asciiJson({ url: 'https://api.test/😀' })).toBe('{"url":"https://api.test/\\ud83d\\ude00"}');
  });

  test('status 204 answers a null body and still releases the native stream once', async () => {
    const shell = streamShell([], { status: 204, statusText: 'No Content', headers: [] });
    const response = await modelFetch('https://api.test/');
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(shell.callsOf('model_fetch_cancel')).toHaveLength(1);
    expect(shell.callsOf('model_fetch_read')).toHaveLength(0);
  });

  test('aborting during the stream cancels natively and the reader sees an AbortError', async () => {
    const shell = new FakeShell()
      .on('model_fetch_start', () => ({ status: 200, statusText: 'OK', headers: [] }))
      .on('model_fetch_read', () => new Promise(() => undefined))
      .on('model_fetch_cancel', () => null);
    const controller = new AbortController();
    const response = await modelFetch('https://api.test/', { signal: controller.signal });
    const reader = response.body!.getReader();
    const read = reader.read();
    controller.abort();
    await expect(read).rejects.toMatchObject({ name: 'AbortError' });
    const id = metaOf(shell).id;
    expect(shell.callsOf('model_fetch_cancel')).toEqual([{ command: 'model_fetch_cancel', args: { id } }]);
  });

  test('an aborted signal fails at once; a failed start passes its error through', async () => {
    const shell = new FakeShell().on('model_fetch_start', () => {
      throw 'UNAVAILABLE: upstream down';
    });
    const controller = new AbortController();
    controller.abort();
    await expect(modelFetch('https://api.test/', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
      message: 'Aborted',
    });
    expect(shell.calls).toHaveLength(0);
    await expect(modelFetch('https://api.test/')).rejects.toBe('UNAVAILABLE: upstream down');
  });

  test('a failing read errors the body with the read error', async () => {
    new FakeShell()
      .on('model_fetch_start', () => ({ status: 200, statusText: 'OK', headers: [] }))
      .on('model_fetch_read', () => {
        throw 'TIMEOUT: no data';
      });
    const response = await modelFetch('https://api.test/');
    await expect(response.text()).rejects.toBe('TIMEOUT: no data');
  });
});
