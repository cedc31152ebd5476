import { startModelProvider, type ModelProvider } from '../../../tests/fakes/model-provider/server.mjs';
import { type ShellBody } from '../core/shell/internals';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../test/cmdHost';
import { sendMetered, sendWithRetry } from './transport';
import { type GatewayAuthStyle, modelTransportConfig, type TransportConfig } from './transportConfig';
import { NO_GATEWAYS } from './testing/noGateways';
import type { ModelRequest, WireFormat } from './types';
import { installInternals } from '../core/shell/testing/internals';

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

// Complete calls through the real native model_fetch_* commands of the test host, over a gateway
// route to the fake provider.

async function nativeFetchSkipReason(): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    await host.call('model_fetch_start', { kind: 'bytes', bytes: new Uint8Array(0), headers: { 'x-qv-fetch': '{}' } });
    return null;
  } catch (error) {
    return /^NOT_SUPPORTED/.test(String(error)) ? `the test host answers ${String(error)}` : null;
  } finally {
    await host.close();
  }
}

const skipReason = await nativeFetchSkipReason();
if (skipReason) console.warn(`[model transport e2e] skipped: ${skipReason}`);

const KEY = 'sk-native-gateway';
const AUTH: Record<WireFormat, GatewayAuthStyle> = {
  openai: 'bearer',
  responses: 'bearer',
  claude: 'x-api-key',
  gemini: 'x-goog-api-key',
};

describe.skipIf(skipReason !== null)(
  `model transport over qv-cmd-host${skipReason ? ` (skipped: ${skipReason})` : ''}`,
  () => {
    let host: CmdHost;
    let provider: ModelProvider;
    let starts: Record<string, unknown>[];

    beforeEach(async () => {
      provider = await startModelProvider();
      host = new CmdHost();
      starts = [];
      installInternals('cmd-host', 'main', (command: string, body: ShellBody) => {
        if (command === 'model_fetch_start')
          starts.push(JSON.parse(body.headers?.['x-qv-fetch'] ?? '{}') as Record<string, unknown>);
        return host.call(command, body);
      });
      await host.call('gateway_sync', {
        kind: 'json',
        args: { routes: [{ id: 'fake', bases: [`${provider.url}/`], proxy: { mode: 'direct' } }] },
      });
      await host.call('gateway_key_set', { kind: 'json', args: { id: 'fake', key: KEY } });
      configure({
        gateways: {
          get: (id) =>
            id === 'fake'
              ? {
                  id,
                  name: 'Fake',
                  enabled: true,
                  openaiEndpoint: `${provider.url}/v1`,
                  auth: (format) => AUTH[format],
                }
              : undefined,
        },
        delay: async () => undefined,
        settings: () => ({}),
      });
    });
    afterEach(async () => {
      resetConfig();
      await host.close();
      await provider.close();
    });

    const request = (transport: WireFormat, extra: Partial<ModelRequest> = {}): ModelRequest => ({
      transport,
      apiKey: 'gateway:fake',
      model: 'fake-model',
      messages: [{ role: 'user', content: 'hi' }],
      onDelta: () => undefined,
      ...extra,
    });

    test.each(['openai', 'responses', 'claude', 'gemini'] as WireFormat[])(
      '%s: one complete streamed call',
      async (format) => {
        provider.enqueue({
          turn: {
            text: `native ${format}`,
            toolCalls: [{ name: 'ls', args: { d: '.' } }],
            usage: { input: 4, output: 3 },
          },
        });
        const answer = await sendWithRetry(config, request(format));
        expect(answer.content).toBe(`native ${format}`);
        expect(answer.tool_calls?.map((c) => c.function.name)).toEqual(['ls']);
        expect(starts[0]).toMatchObject({ gateway: 'fake', auth: AUTH[format] });
        const sent = provider.requests[0]?.headers ?? {};
        expect(Object.keys(sent).filter((name) => name.startsWith('x-qv-'))).toEqual([]);
        if (format === 'claude') expect(sent['x-api-key']).toBe(KEY);
        else if (format === 'gemini') expect(sent['x-goog-api-key']).toBe(KEY);
        else expect(sent.authorization).toBe(`Bearer ${KEY}`);
      },
    );

    test('a stall ended by the first-chunk guard leaves the native registry empty', async () => {
      provider.enqueue({ stall: 'head' });
      await expect(sendMetered(config, request('openai', { firstChunkTimeoutMs: 200 }))).rejects.toThrow(
        '(first_chunk_timeout)',
      );
      const id = starts[0]?.id as string;
      await vi.waitFor(async () => {
        const read = await host
          .call('model_fetch_read', { kind: 'json', args: { id } })
          .catch((e: unknown) => String(e));
        expect(read).toBe('Request cancelled');
      });
    });
  },
);
