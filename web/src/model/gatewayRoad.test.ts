import { startModelProvider, type ModelProvider } from '../../../tests/fakes/model-provider/server.mjs';
import { FakeShell } from '../../test/fakeShell';
import { sendMetered, sendWithRetry } from './transport';
import { type GatewayAuthStyle, modelTransportConfig, type TransportConfig } from './transportConfig';
import { NO_GATEWAYS } from './testing/noGateways';
import type { ModelRequest, WireFormat } from './types';

// The model road's configuration of each case, built as the root builds the page's.
const unsetService = {
  openaiBase(): string {
    throw new Error('The service environment is not configured yet');
  },
};
const freshConfig = (): TransportConfig => modelTransportConfig({ service: unsetService, gateways: NO_GATEWAYS });
let config = freshConfig();
const configure = (patch: Partial<TransportConfig>) => void (config = { ...config, ...patch });
const resetConfig = () => void (config = freshConfig());

// The web road of gateway calls over a stand-in for the native fetch commands: the stand-in attaches
// the key by the auth style, as the native half does, and really fetches from the fake provider.

const KEY = 'sk-gateway-secret';
const AUTH: Record<WireFormat, GatewayAuthStyle> = {
  openai: 'bearer',
  responses: 'bearer',
  claude: 'x-api-key',
  gemini: 'x-goog-api-key',
};

interface Meta {
  id: string;
  url: string;
  method: string;
  headers: [string, string][];
  gateway: string | null;
  auth: string | null;
}

function nativeFetchStandIn(shell: FakeShell) {
  const streams = new Map<string, { controller: AbortController; reader?: ReadableStreamDefaultReader<Uint8Array> }>();
  const metas: Meta[] = [];
  shell.on('model_fetch_start', async (_args, call) => {
    const meta = JSON.parse(call.headers?.['x-qv-fetch'] ?? '{}') as Meta;
    metas.push(meta);
    const controller = new AbortController();
    streams.set(meta.id, { controller });
    const headers = meta.headers.filter(([name]) => !name.startsWith('x-qv-') && name !== 'authorization');
    if (meta.auth === 'bearer') headers.push(['authorization', `Bearer ${KEY}`]);
    else if (meta.auth && meta.auth !== 'none') headers.push([meta.auth, KEY]);
    const response = await fetch(meta.url, {
      method: meta.method,
      headers,
      body: call.bytes as BodyInit,
      signal: controller.signal,
    }).catch(() => {
      throw 'Request cancelled';
    });
    const entry = streams.get(meta.id);
    if (!entry) throw 'Request cancelled';
    entry.reader = response.body?.getReader();
    return { status: response.status, statusText: response.statusText, headers: [...response.headers.entries()] };
  });
  shell.on('model_fetch_read', async (args) => {
    const entry = streams.get(args.id as string);
    if (!entry?.reader) throw 'Request cancelled';
    const { done, value } = await entry.reader.read();
    if (done) {
      streams.delete(args.id as string);
      return Uint8Array.of(1);
    }
    const frame = new Uint8Array(value.length + 1);
    frame.set(value);
    return frame;
  });
  shell.on('model_fetch_cancel', (args) => {
    streams.get(args.id as string)?.controller.abort();
    streams.delete(args.id as string);
    return null;
  });
  return { metas, streams };
}

let provider: ModelProvider;
let shell: FakeShell;
let native: ReturnType<typeof nativeFetchStandIn>;

beforeEach(async () => {
  provider = await startModelProvider();
  shell = new FakeShell();
  native = nativeFetchStandIn(shell);
  configure({
    service: { openaiBase: () => `${provider.url}/v1` },
    gateways: {
      get: (id) =>
        id === 'acme'
          ? { id, name: 'Acme', enabled: true, openaiEndpoint: `${provider.url}/v1`, auth: (format) => AUTH[format] }
          : undefined,
    },
    delay: async () => undefined,
    settings: () => ({}),
  });
});
afterEach(async () => {
  resetConfig();
  await provider.close();
});

const request = (transport: WireFormat, extra: Partial<ModelRequest> = {}): ModelRequest => ({
  transport,
  apiKey: 'gateway:acme',
  model: 'fake-model',
  messages: [{ role: 'user', content: 'hi' }],
  onDelta: () => undefined,
  ...extra,
});

describe('gateway calls through the native fetch', () => {
  test.each(['openai', 'responses', 'claude', 'gemini'] as WireFormat[])(
    '%s: the pseudo headers become the fetch record fields and the key is attached natively',
    async (format) => {
      provider.enqueue({ turn: { text: `via ${format}`, usage: { input: 3, output: 2 } } });
      const answer = await sendWithRetry(config, request(format));
      expect(answer.content).toBe(`via ${format}`);
      const [meta] = native.metas;
      expect(meta).toMatchObject({ gateway: 'acme', auth: AUTH[format], method: 'POST' });
      expect(meta?.id).toMatch(/^mf-[0-9a-z]+-\d+$/);
      expect(meta?.headers.map(([name]) => name).filter((n) => n.startsWith('x-qv-'))).toEqual([]);
      const [received] = provider.requests;
      const sent = received?.headers ?? {};
      expect(Object.keys(sent).filter((n) => n.startsWith('x-qv-'))).toEqual([]);
      if (format === 'claude') expect([sent['x-api-key'], sent['anthropic-version']]).toEqual([KEY, '2023-06-01']);
      else if (format === 'gemini') expect(sent['x-goog-api-key']).toBe(KEY);
      else expect(sent.authorization).toBe(`Bearer ${KEY}`);
      expect(native.streams.size).toBe(0);
    },
  );

  test('a service call in the app also goes through the native fetch, without gateway fields', async () => {
    provider.enqueue({ turn: { text: 'service' } });
    await sendMetered(config, request('responses', { apiKey: 'service-token' }));
    expect(native.metas[0]).toMatchObject({ gateway: null, auth: null, url: `${provider.url}/v1/responses` });
    expect(native.metas[0]?.headers).toContainEqual(['authorization', 'Bearer service-token']);
  });

  test('gateway answers are metered; service answers are not', async () => {
    const metered: string[] = [];
    configure({
      meter: (_request, response, gatewayId) => {
        metered.push(gatewayId);
        return { ...response, usage: { ...response.usage, cost_usd: 0.01, estimated: true } };
      },
    });
    provider.enqueue({ turn: { text: 'a' } }, { turn: { text: 'b' } });
    expect((await sendMetered(config, request('openai'))).usage).toMatchObject({ cost_usd: 0.01, estimated: true });
    expect((await sendMetered(config, request('openai', { apiKey: 'service-token' }))).usage).not.toHaveProperty(
      'cost_usd',
    );
    expect(metered).toEqual(['acme']);
  });

  test('the meter learns the request id the gateway answered with and the body that was sent', async () => {
    const exchanges: unknown[] = [];
    configure({
      meter: (_request, response, _gatewayId, exchange) => {
        exchanges.push(exchange);
        return response;
      },
    });
    provider.enqueue({ turn: { text: 'a' }, headers: { 'x-oneapi-request-id': 'req-42' } });
    await sendMetered(config, request('openai'));
    expect(exchanges).toHaveLength(1);
    expect(exchanges[0]).toMatchObject({
      requestId: 'req-42',
      body: expect.objectContaining({ model: expect.any(String) }),
    });
  });

  test('a stalled gateway call ended by the first-chunk guard cancels its native stream', async () => {
    provider.enqueue({ stall: 'head' });
    await expect(sendMetered(config, request('openai', { firstChunkTimeoutMs: 200 }))).rejects.toThrow(
      '(first_chunk_timeout)',
    );
    await vi.waitFor(() => expect(shell.callsOf('model_fetch_cancel')).toHaveLength(1));
    expect(shell.callsOf('model_fetch_cancel')[0]?.args).toEqual({ id: native.metas[0]?.id });
    expect(native.streams.size).toBe(0);
  });
});
