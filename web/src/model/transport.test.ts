import {
  startModelProvider,
  type FakeRequest,
  type FakeTurn,
  type ModelProvider,
  type ScriptItem,
} from '../../../tests/fakes/model-provider/server.mjs';
import { abortError, GatewayUnavailableError, ModelSendError, ModelStreamError } from './errors';
import { sendMetered, sendWithRetry, type RetryInfo } from './transport';
import { modelTransportConfig, type TransportConfig } from './transportConfig';
import { NO_GATEWAYS } from './testing/noGateways';
import type { ModelRequest, StreamDelta, WireFormat } from './types';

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

let provider: ModelProvider;
let retries: RetryInfo[];

beforeEach(async () => {
  provider = await startModelProvider();
  retries = [];
  configure({
    service: { openaiBase: () => `${provider.url}/v1/` },
    delay: async () => undefined,
    random: () => 0,
    settings: () => ({}),
  });
});
afterEach(async () => {
  resetConfig();
  await provider.close();
});

function request(transport: string, extra: Partial<ModelRequest> = {}): ModelRequest & { deltas: StreamDelta[] } {
  const deltas: StreamDelta[] = [];
  return {
    transport,
    apiKey: 'rt-token',
    model: 'fake-model',
    messages: [
      { role: 'system', content: 'You are terse.' },
      { role: 'user', content: 'hi' },
    ],
    onDelta: (d) => deltas.push(d),
    deltas,
    ...extra,
  };
}

const send = (req: ModelRequest) => sendWithRetry(config, req, { onRetry: (info) => retries.push(info) });
const bodies = () => provider.requests.map((r) => r.body as Record<string, unknown>);
const error400 = (message: string): ScriptItem => ({
  status: 400,
  json: { error: { message, type: 'invalid_request_error' } },
});
const paths = () => provider.requests.map((r) => r.path);

const TURN: FakeTurn = {
  reasoning: 'think',
  text: 'Hello there',
  toolCalls: [
    { id: 'c1', name: 'read_file', args: { path: 'a' } },
    { id: 'c2', name: 'read_file', args: { path: 'b' } },
  ],
  usage: { input: 10, output: 5, cacheRead: 90 },
  credits: 2,
};

describe('one streamed call per wire format', () => {
  test.each([
    [
      'openai',
      '/v1/chat/completions',
      undefined,
      { prompt_tokens: 100, completion_tokens: 5, total_tokens: 105, cache_read_input_tokens: 90, credits: 2 },
    ],
    [
      'responses',
      '/v1/responses',
      'responses',
      { prompt_tokens: 100, completion_tokens: 5, total_tokens: 105, cache_read_input_tokens: 90, credits: 2 },
    ],
    [
      'claude',
      '/v1/messages',
      'claude',
      {
        prompt_tokens: 100,
        completion_tokens: 5,
        total_tokens: 105,
        cache_read_input_tokens: 90,
        cache_creation_input_tokens: 0,
        credits: 2,
      },
    ],
    [
      'gemini',
      '/v1beta/models/fake-model:streamGenerateContent',
      'gemini',
      { prompt_tokens: 100, completion_tokens: 5, total_tokens: 105, cache_read_input_tokens: 90, credits: 2 },
    ],
  ])('%s', async (transport, path, used, usage) => {
    provider.enqueue({ turn: TURN });
    const req = request(transport);
    const answer = await send(req);
    expect(answer.content).toBe('Hello there');
    expect(answer.reasoning).toBe('think');
    expect(answer.tool_calls?.map((c) => [c.function.name, JSON.parse(c.function.arguments)])).toEqual([
      ['read_file', { path: 'a' }],
      ['read_file', { path: 'b' }],
    ]);
    if (transport !== 'gemini') expect(answer.tool_calls?.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(answer.finish_reason).toBe('tool_calls');
    expect(answer.usage).toEqual(usage);
    expect(answer.transportUsed).toBe(used);
    expect(
      req.deltas
        .filter((d) => 'text' in d)
        .map((d) => (d as { text: string }).text)
        .join(''),
    ).toBe('Hello there');
    const [sent] = provider.requests as [FakeRequest];
    expect(sent.path).toBe(path);
    expect(sent.headers.authorization).toBe('Bearer rt-token');
    expect(sent.headers['x-include-credits']).toBe('1');
    expect(sent.headers['content-type']).toBe('application/json');
  });

  test('a reasoning-only chat stream without a final marker fails as a stream error and is retried', async () => {
    provider.enqueue({ turn: { reasoning: 'only thinking', noFinalMarker: true } }, { turn: { text: 'fine' } });
    const answer = await send(request('openai'));
    expect(answer.content).toBe('fine');
    expect(retries.map((r) => [r.attempt, r.delayMs, (r.error as Error).constructor.name])).toEqual([
      [1, 1000, 'ModelStreamError'],
    ]);
  });

  test('a Claude stream that stops after message_delta without message_stop is complete', async () => {
    provider.enqueue({ turn: { text: 'done', noFinalMarker: true } });
    expect((await send(request('claude'))).finish_reason).toBe('stop');
    expect(provider.requests).toHaveLength(1);
  });

  test('non-streamed calls read whole bodies in every format', async () => {
    for (const transport of ['openai', 'responses', 'claude', 'gemini']) {
      provider.enqueue({ turn: { text: `whole ${transport}` } });
      const answer = await sendMetered(config, request(transport, { onDelta: undefined }));
      expect(answer.content).toBe(`whole ${transport}`);
    }
    expect(provider.requests.map((r) => r.stream)).toEqual([false, false, false, false]);
    expect(paths()[3]).toBe('/v1beta/models/fake-model:generateContent');
  });
});

describe('repairs driven by the upstream answer', () => {
  test('chat/completions refusing stream_options never receives it again for that URL and model', async () => {
    provider.enqueue(
      error400('Unrecognized request argument supplied: stream_options'),
      { turn: { text: 'a' } },
      { turn: { text: 'b' } },
    );
    await send(request('openai'));
    await send(request('openai'));
    expect(bodies().map((b) => 'stream_options' in b)).toEqual([true, false, false]);
    expect(retries).toEqual([]);
  });

  test('chat/completions refusing prompt_cache_key is remembered; a 5xx drops it once only', async () => {
    provider.enqueue({ status: 502, json: { error: { message: 'bad gateway' } } }, { turn: { text: 'a' } });
    await send(request('openai'));
    provider.enqueue(
      error400('prompt_cache_key: extra fields not permitted'),
      { turn: { text: 'b' } },
      { turn: { text: 'c' } },
    );
    await send(request('openai'));
    await send(request('openai'));
    expect(bodies().map((b) => 'prompt_cache_key' in b)).toEqual([true, false, true, false, false]);
  });

  test('the Responses format re-sends once without prompt_cache_key after a 5xx', async () => {
    provider.enqueue({ status: 500, text: 'upstream exploded' }, { turn: { text: 'ok' } });
    await send(request('responses'));
    expect(bodies().map((b) => 'prompt_cache_key' in b)).toEqual([true, false]);
  });

  test.each([
    ['openai', 'high', "Invalid value for reasoning_effort: 'high'", ['high', 'medium']],
    ['openai', 'low', 'reasoning_effort is not supported by this model', ['low', undefined]],
    ['responses', 'xhigh', "Unsupported value: 'reasoning.effort' does not support 'xhigh'", ['xhigh', 'high']],
    ['claude', 'max', 'output_config.effort: Input should be low, medium or high', ['max', 'xhigh']],
  ])('%s lowers the effort %s after "%s"', async (transport, effort, message, sent) => {
    provider.enqueue(error400(message), { turn: { text: 'ok' } });
    await send(
      request(transport, { thinkingEffort: effort as ModelRequest['thinkingEffort'], thinkingShape: 'adaptive' }),
    );
    const efforts = bodies().map((b) =>
      transport === 'openai'
        ? b.reasoning_effort
        : transport === 'responses'
          ? (b.reasoning as { effort?: string } | undefined)?.effort
          : (b.output_config as { effort?: string } | undefined)?.effort,
    );
    expect(efforts).toEqual(sent);
  });

  test('claude drops a deprecated temperature', async () => {
    provider.enqueue(error400('temperature is deprecated for this model'), { turn: { text: 'ok' } });
    await send(request('claude', { temperature: 0.7 }));
    expect(bodies().map((b) => b.temperature)).toEqual([0.7, undefined]);
  });

  test('a model refusing the 1-hour TTL of the setting gets 5m from then on', async () => {
    configure({ settings: () => ({ claudeCacheTtl: '1h' }) });
    provider.enqueue(
      error400('cache_control.ttl: Extra inputs are not permitted'),
      { turn: { text: 'ok' } },
      { turn: { text: 'again' } },
    );
    await send(request('claude'));
    await send(request('claude'));
    expect(bodies().map((b) => JSON.stringify(b).includes('"ttl":"1h"'))).toEqual([true, false, false]);
  });

  test('claude with the 1-hour TTL falls back to 5m when the upstream rejects ttl', async () => {
    provider.enqueue(error400('ttl not allowed here'), { turn: { text: 'ok' } });
    await send(request('claude', { claudeCacheTtl: '1h' }));
    expect(bodies().map((b) => JSON.stringify(b).includes('"ttl":"1h"'))).toEqual([true, false]);
  });

  test('claude switches the thinking shape once', async () => {
    provider.enqueue(
      error400(
        "thinking.type: Input tag 'adaptive' found using 'type' does not match any of the expected tags: 'enabled', 'disabled'",
      ),
      error400('thinking.type: enabled is not allowed either'),
    );
    const failure = await send(request('claude', { thinkingEffort: 'high', thinkingShape: 'adaptive' })).catch(
      (e: unknown) => e,
    );
    expect((failure as Error).message).toBe(
      'Claude native request failed (HTTP 400): thinking.type: enabled is not allowed either',
    );
    expect(bodies().map((b) => (b.thinking as { type: string }).type)).toEqual(['adaptive', 'enabled']);
  });

  test('gemini drops thinkingLevel, then the whole thinkingConfig', async () => {
    provider.enqueue(
      error400('Invalid JSON payload received. Unknown name "thinkingLevel"'),
      error400('include_thoughts is not supported'),
      { turn: { text: 'ok' } },
    );
    await send(request('gemini', { thinkingEffort: 'high' }));
    expect(bodies().map((b) => (b.generationConfig as Record<string, unknown> | undefined)?.thinkingConfig)).toEqual([
      { includeThoughts: true, thinkingLevel: 'high' },
      { includeThoughts: true },
      undefined,
    ]);
  });

  test.each([
    ['a named ceiling', 'max_tokens: 40000 > 32768, which is the maximum', { maxTokens: 40000 }, [40000, 32768]],
    [
      'the exclusive bound',
      'max_tokens: supported range is from 1 (inclusive) to 8193 (exclusive)',
      { maxTokens: 16000 },
      [16000, 8192],
    ],
    [
      'a ceiling of 200 is ignored, then the limit is dropped',
      'max_tokens: 40000 > 200',
      { maxTokens: 40000 },
      [40000, undefined],
    ],
    [
      'the room left in the window',
      'maximum context length is 128000 tokens. However, you requested 130000 tokens (120000 in the messages, 10000 in the completion)',
      { maxTokens: 10000 },
      [10000, 5440],
    ],
  ])('output repair: %s', async (_name, message, extra, sent) => {
    provider.enqueue(error400(message), { turn: { text: 'ok' } });
    await send(request('openai', extra));
    expect(bodies().map((b) => b.max_tokens)).toEqual(sent);
  });

  test('output repair: the max-token parameter named by the upstream', async () => {
    provider.enqueue(
      error400(
        "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",
      ),
      { turn: { text: 'ok' } },
    );
    await send(request('openai', { maxTokens: 900 }));
    expect(bodies().map((b) => [b.max_tokens, b.max_completion_tokens])).toEqual([
      [900, undefined],
      [undefined, 900],
    ]);
  });

  test('a stream that delivered text before failing is never re-sent by the output repairs', async () => {
    const chunk = (delta: unknown) => ({ data: JSON.stringify({ choices: [{ index: 0, delta }] }) });
    provider.enqueue({
      sse: [
        chunk({ content: 'partial' }),
        { data: JSON.stringify({ error: { message: 'max_tokens: 40000 > 32768' } }) },
      ],
    });
    const failure = await sendMetered(config, request('openai', { maxTokens: 40000 })).catch((e: unknown) => e);
    expect((failure as Error).message).toBe('chat/completions in-stream error: max_tokens: 40000 > 32768');
    expect(provider.requests).toHaveLength(1);
  });
});

describe('format fallback', () => {
  test.each([
    [
      'responses',
      { status: 404, json: { error: { message: 'not found' } } },
      'The upstream channel does not support the Responses endpoint (HTTP 404); fell back to the OpenAI-compatible format',
    ],
    [
      'claude',
      { status: 405, text: '' },
      'The upstream channel does not support the Claude native endpoint (HTTP 405); fell back to the OpenAI-compatible format',
    ],
    [
      'gemini',
      { status: 404, text: 'nope' },
      'The upstream channel does not support the native Gemini endpoint (HTTP 404); fell back to the OpenAI-compatible format',
    ],
    [
      'claude',
      { html: true },
      'URL/v1/messages returned a web page instead of an API response (HTTP 200 + HTML); fell back to the OpenAI-compatible format',
    ],
  ] as [WireFormat, ScriptItem, string][])(
    '%s answering %j falls back to chat/completions',
    async (transport, item, note) => {
      provider.enqueue(item, { turn: { text: 'from chat' } });
      const answer = await send(request(transport));
      expect(answer).toMatchObject({
        content: 'from chat',
        transportUsed: 'openai',
        transportFallback: note.replace('URL', provider.url),
      });
      expect(paths()[1]).toBe('/v1/chat/completions');
      expect(retries).toEqual([]);
    },
  );

  test('an HTML page from chat/completions itself is an error, not a fallback', async () => {
    provider.enqueue({ html: true });
    const failure = await send(request('openai')).catch((e: unknown) => e);
    expect((failure as Error).message).toMatch(
      /returned a web page instead of an API response \(HTTP 200 \+ HTML\)\. The API environment's base URL is probably wrong/,
    );
    expect(provider.requests).toHaveLength(1);
  });
});

describe('retries and re-authentication', () => {
  const unauthorized: ScriptItem = { status: 401, json: { error: { message: 'token expired' } } };

  test('a 401 on attempt 1 re-sends on attempt 2 with the new key', async () => {
    provider.enqueue(unauthorized, { turn: { text: 'ok' } });
    const answer = await sendWithRetry(config, request('openai'), {
      onAuthExpired: async () => 'fresh-token',
      onRetry: (i) => retries.push(i),
    });
    expect(answer.content).toBe('ok');
    expect(provider.requests.map((r) => r.headers.authorization)).toEqual(['Bearer rt-token', 'Bearer fresh-token']);
    expect(retries).toEqual([]);
  });

  test('a 401 on attempt 5 of 5 ends with that error', async () => {
    const busy: ScriptItem = { status: 503, json: { error: { message: 'overloaded' } } };
    provider.enqueue(busy, busy, busy, busy, unauthorized, { turn: { text: 'never' } });
    let asked = 0;
    const failure = await sendWithRetry(config, request('claude'), {
      onAuthExpired: () => {
        asked += 1;
        return 'fresh-token';
      },
      onRetry: (i) => retries.push(i),
    }).catch((e: unknown) => e);
    expect((failure as Error).message).toBe('Claude native request failed (HTTP 401): token expired');
    expect((failure as { httpStatus?: number }).httpStatus).toBe(401);
    expect(asked).toBe(1);
    expect(provider.requests).toHaveLength(5);
    expect(retries.map((r) => [r.attempt, r.attempts, r.delayMs])).toEqual([
      [1, 5, 1000],
      [2, 5, 2000],
      [3, 5, 4000],
      [4, 5, 8000],
    ]);
  });

  test('a second 401 is not retried', async () => {
    provider.enqueue(unauthorized, unauthorized, { turn: { text: 'never' } });
    const failure = await sendWithRetry(config, request('openai'), { onAuthExpired: () => 'fresh' }).catch(
      (e: unknown) => e,
    );
    expect((failure as Error).message).toBe('chat/completions failed (HTTP 401): token expired');
    expect(provider.requests).toHaveLength(2);
  });

  test('429 is retried; a 400 that no repair takes is not', async () => {
    provider.enqueue({ status: 429, json: { error: { message: 'slow down' } } }, { turn: { text: 'ok' } });
    expect((await send(request('gemini'))).content).toBe('ok');
    provider.enqueue(error400('bad request'));
    await expect(send(request('gemini'))).rejects.toThrow('Gemini request failed (HTTP 400): bad request');
    expect(provider.requests).toHaveLength(3);
  });

  test('a negative numeric code becomes a GatewayBusinessError carrying it', async () => {
    provider.enqueue({ status: 403, json: { code: -7, error: { message: 'insufficient credits' } } });
    const failure = await send(request('responses')).catch((e: unknown) => e);
    expect(failure).toMatchObject({
      name: 'GatewayBusinessError',
      code: -7,
      httpStatus: 403,
      message: 'Responses request failed (HTTP 403): insufficient credits',
    });
  });
});

describe('aborts', () => {
  test('an abort during the retry wait ends the call without another attempt', async () => {
    configure({
      delay: (_ms, signal) => (signal?.aborted ? Promise.reject(abortError(signal)) : Promise.resolve()),
    });
    const controller = new AbortController();
    provider.enqueue({ status: 429, json: { error: { message: 'busy' } } }, { turn: { text: 'never' } });
    const failure = await sendWithRetry(config, request('openai', { signal: controller.signal }), {
      onRetry: () => controller.abort(),
    }).catch((e: unknown) => e);
    expect(failure).toBe(controller.signal.reason);
    expect(provider.requests).toHaveLength(1);
  });

  test('an abort in the middle of a stream is neither retried nor repaired', async () => {
    const controller = new AbortController();
    // message_start, the text block's start, its first delta; then silence.
    provider.enqueue({ stall: 'body', turn: { text: 'abcdef' }, after: 3 }, { turn: { text: 'never' } });
    const req = request('claude', {
      signal: controller.signal,
      onDelta: () => controller.abort(),
    });
    const failure = await sendWithRetry(config, req).catch((e: unknown) => e);
    expect((failure as Error).name).toBe('AbortError');
    expect(provider.requests).toHaveLength(1);
  });
});

describe('stream guards', () => {
  test.each([
    ['no answer at all', { stall: 'head' }],
    ['a head but no bytes', { stall: 'body', turn: { text: 'x' }, after: 0 }],
  ] as [string, ScriptItem][])(
    'the first-chunk guard ends a call with %s, and the retry succeeds',
    async (_name, stall) => {
      provider.enqueue(stall, { turn: { text: 'second try' } });
      const answer = await send(request('openai', { firstChunkTimeoutMs: 200 }));
      expect(answer.content).toBe('second try');
      expect(retries).toHaveLength(1);
      expect(retries[0]?.error).toBeInstanceOf(ModelStreamError);
      expect((retries[0]?.error as Error).message).toBe(
        'The model API did not start responding (first_chunk_timeout): no data received 0 seconds after the request was sent',
      );
    },
  );

  test('the first chunk stops the guard: a slow but started stream is not cut', async () => {
    provider.enqueue({ stall: 'body', turn: { text: 'abc' }, after: 2 });
    const req = request('openai', { firstChunkTimeoutMs: 100, signal: AbortSignal.timeout(400) });
    const failure = await sendMetered(config, req).catch((e: unknown) => e);
    // Only the caller's own deadline ends it; the guard stayed quiet after the first bytes.
    expect((failure as Error).name).toBe('TimeoutError');
    expect(req.deltas.some((d) => 'text' in d)).toBe(true);
  });

  test('a started stream that goes quiet ends with the idle error, which is retried', async () => {
    configure({ streamIdleMs: 300 });
    provider.enqueue({ stall: 'body', turn: { text: 'abcdef' }, after: 2 }, { turn: { text: 'whole' } });
    const answer = await send(request('responses'));
    expect(answer.content).toBe('whole');
    expect((retries[0]?.error as Error).message).toBe(
      'The model response stream went idle (stream_idle_timeout): no data received for 0 seconds',
    );
  });

  test('a setting of 0 turns the guard off', async () => {
    configure({ settings: () => ({ modelFirstChunkTimeoutSec: 0 }) });
    provider.enqueue({ turn: { text: 'ok' } });
    expect((await send(request('openai'))).content).toBe('ok');
  });
});

describe('gateways and images', () => {
  test('an unknown gateway fails before sending and is not retried', async () => {
    const failure = await send(request('openai', { apiKey: 'gateway:nowhere' })).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(GatewayUnavailableError);
    expect((failure as Error).message).toBe(
      'The third-party gateway "nowhere" is not configured on this device. Pick another group, or add the gateway again in Settings.',
    );
    expect(provider.requests).toHaveLength(0);
    expect(retries).toHaveLength(0);
  });

  test('a gateway call without a native host fails inside the send and is retried like one', async () => {
    configure({
      gateways: {
        get: (id) => ({ id, name: 'Acme', enabled: true, openaiEndpoint: `${provider.url}/v1`, auth: () => 'bearer' }),
      },
    });
    const failure = await sendWithRetry(config, request('openai', { apiKey: 'gateway:acme' }), {
      attempts: 2,
      onRetry: (i) => retries.push(i),
    }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ModelSendError);
    expect((failure as Error).message).toBe(
      `OpenAI-compatible request could not be sent (POST ${provider.url}/v1/chat/completions): GatewayUnavailableError: Third-party gateways need the desktop or mobile app; this environment cannot reach them.`,
    );
    expect(retries).toHaveLength(1);
    expect(provider.requests).toHaveLength(0);
  });

  test('a model without vision gets the alt texts instead of the images', async () => {
    provider.enqueue({ turn: { text: 'ok' } });
    await send(
      request('openai', {
        visionSupported: false,
        messages: [{ role: 'user', content: 'see', images: [{ url: 'data:image/png;base64,AA' }] }],
      }),
    );
    expect((bodies()[0]?.messages as unknown[])[0]).toEqual({
      role: 'user',
      content: 'see\n[image omitted] (the current model does not support images)',
    });
  });
});
