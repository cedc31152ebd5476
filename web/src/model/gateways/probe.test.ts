import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { GatewayProbeAuthError } from './errors';
import { formatsToProbe, probeGatewayModel, probeRequest } from './probe';
import { installNativeStandIn } from './testing/nativeStandIn';
import type { GatewayRecord } from './types';

/** Probes here retry a 429 at once. */
const NO_WAIT = { retryDelayMs: 0 };

let relay: RelayGateway;

function gateway(kind = 'newapi'): GatewayRecord {
  return {
    id: 'relay',
    name: 'Relay',
    baseUrl: relay.url,
    kind,
    endpoints: { openai: `${relay.url}/v1`, claude: `${relay.url}/v1`, gemini: relay.url },
    auth: { openai: 'bearer', claude: 'bearer', gemini: 'bearer' },
    models: [],
    proxy: { mode: 'inherit' },
    priceMultiplier: 1,
    enabled: true,
    createdAt: 0,
    updatedAt: 0,
  };
}

beforeEach(async () => {
  relay = await startRelayGateway({
    models: {
      'gpt-5': { reasoning: 'thinking it through', vision: false },
      'o3-pro': { maxTokensParam: 'max_completion_tokens', tools: false },
      'claude-sonnet-4-5': { formats: ['openai', 'claude'], reasoning: 'let me think' },
      'gemini-2.5-pro': { formats: ['gemini'], reasoning: 'thought' },
      locked: { disabled: true },
      'gpt-5-codex': { formats: ['openai', 'responses'], reasoning: 'planning', tools: true },
    },
  });
  const native = installNativeStandIn();
  native.routes.set('relay', [`${relay.url}/`]);
  native.secrets.set('relay', relay.state.key);
});
afterEach(async () => {
  await relay.close();
});

describe('probing', () => {
  it('measures a chat/completions model feature by feature', async () => {
    const cap = await probeGatewayModel(gateway(), 'gpt-5', NO_WAIT);
    expect(cap).toMatchObject({
      status: 'ok',
      formats: 'openai',
      preferred_format: 'openai',
      max_tokens_param: 'max_tokens',
      tools: 1,
      vision: -1,
      stream: 1,
      stream_usage: 1,
      reasoning_param: 1,
      reasoning: 1,
      reasoning_style: 'reasoning_content',
      context_window: 400000,
      context_window_source: 'official',
    });
  });

  it('switches to max_completion_tokens when max_tokens is refused', async () => {
    const cap = await probeGatewayModel(gateway(), 'o3-pro', NO_WAIT);
    expect(cap).toMatchObject({
      status: 'ok',
      max_tokens_param: 'max_completion_tokens',
      tools: -1,
      reasoning_param: -1,
    });
  });

  it('prefers the claude format for claude models and records the thinking shape', async () => {
    const cap = await probeGatewayModel(gateway(), 'claude-sonnet-4-5', NO_WAIT);
    expect(cap).toMatchObject({
      status: 'ok',
      formats: 'openai,claude',
      preferred_format: 'claude',
      reasoning_style: 'thinking_block',
      tools: 1,
    });
    expect(cap.by_format?.claude).toMatchObject({ reasoning_shape: 'adaptive', reasoning_param: 1 });
  });

  it('reaches gemini-only models through the native gemini route', async () => {
    const cap = await probeGatewayModel(gateway(), 'gemini-2.5-pro', NO_WAIT);
    expect(cap).toMatchObject({ status: 'partial', preferred_format: 'gemini', formats: 'gemini', tools: 1 });
    expect(cap.by_format?.openai?.status).toBe('failed');
  });

  it('treats a model-disabled 403 as the model failing, and a plain 403 as the key rejected', async () => {
    const cap = await probeGatewayModel(gateway(), 'locked', NO_WAIT);
    expect(cap.status).toBe('failed');
    relay.addRoute('POST', '/v1/chat/completions', (_req, _res, ctx) =>
      ctx.json(403, { error: { message: 'forbidden' } }),
    );
    await expect(probeGatewayModel(gateway(), 'gpt-5', NO_WAIT)).rejects.toBeInstanceOf(GatewayProbeAuthError);
  });

  it('retries a 429 once', async () => {
    let calls = 0;
    relay.addRoute('POST', '/v1/chat/completions', (_req, _res, ctx) => {
      calls += 1;
      if (calls === 1) ctx.json(429, { error: { message: 'slow down' } });
      else ctx.json(200, { choices: [{ message: { content: 'ok' } }] });
    });
    const url = `${relay.url}/v1/chat/completions`;
    expect(await probeRequest(gateway(), url, 'openai', { model: 'gpt-5' }, NO_WAIT)).toMatchObject({
      ok: true,
      definitive: true,
    });
    relay.addRoute('POST', '/v1/chat/completions', (_req, _res, ctx) =>
      ctx.json(429, { error: { message: 'slow down' } }),
    );
    expect(await probeRequest(gateway(), url, 'openai', { model: 'gpt-5' }, NO_WAIT)).toMatchObject({
      ok: false,
      definitive: false,
      status: 429,
    });
    relay.addRoute('POST', '/v1/chat/completions', (_req, _res, ctx) =>
      ctx.json(503, { error: { message: '当前分组下无可用渠道' } }),
    );
    expect(await probeRequest(gateway(), url, 'openai', { model: 'gpt-5' }, NO_WAIT)).toMatchObject({
      ok: false,
      definitive: true,
    });
  });

  it('probes the Responses format with a tool round trip', async () => {
    const cap = await probeGatewayModel(gateway('openai-compatible'), 'gpt-5-codex', NO_WAIT);
    expect(cap).toMatchObject({ status: 'ok', formats: 'openai,responses' });
    expect(cap.by_format?.responses).toMatchObject({
      status: 'ok',
      tools: 1,
      reasoning_param: 1,
      reasoning_style: 'hidden',
      reasoning: 1,
    });
    const roundTrip = relay.requests.find(
      (r) => r.path === '/v1/responses' && JSON.stringify(r.body).includes('function_call_output'),
    );
    expect(roundTrip?.body.input[1]).toMatchObject({
      type: 'function_call',
      call_id: 'call_relay_1',
      name: 'get_weather',
    });
  });

  it('chooses formats from the id, the kind and the published endpoint types', () => {
    expect(formatsToProbe(gateway(), { id: 'gpt-5' })).toEqual(['openai', 'responses']);
    expect(formatsToProbe(gateway(), { id: 'claude-x', endpoints: ['anthropic'] })).toEqual(['claude']);
    expect(formatsToProbe(gateway('deepseek'), { id: 'gpt-5' })).toEqual(['openai']);
    expect(formatsToProbe(gateway(), { id: 'gemini-3-pro' })).toEqual(['openai', 'gemini']);
  });
});
