import type { FormatCapability, ModelCapability, TriState } from '../capability';
import { endpointFormats, formatGuess, formatPreference } from './discovery';
import { GatewayAuthError, GatewayProbeAuthError } from './errors';
import { gatewayErrorText, gatewayHttp, type GatewayHttpResult } from './http';
import { modelSpecs } from './limits';
import { isRelayKind, type GatewayAuthStyle, type GatewayModelEntry, type GatewayRecord } from './types';

export const BASIC_PROMPT = 'Reply with exactly: ok';
export const TOOL_PROMPT = 'What is the weather in Shanghai today? Use the get_weather tool.';
export const IMAGE_PROMPT = 'What color is this image? One word.';
export const REASONING_PROMPT =
  'A bat and a ball cost $1.10 in total. The bat costs $1.00 more than the ball. How much does the ball cost, in cents? Answer with only the number.';
export const PRIMES_PROMPT =
  'List every way to write 35 as a sum of three distinct primes. Answer with only the count.';
const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PNG_URL = `data:image/png;base64,${PNG_1PX}`;
const TOOL = {
  name: 'get_weather',
  description: 'Get current weather for a city',
  parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
};
const MODEL_DISABLED =
  /无权访问模型|模型.{0,12}(?:禁用|停用|不可用)|model (?:is )?disabled|no access to (?:the )?model|not allowed to (?:use|access) (?:the )?model/i;
const NO_CHANNEL = /无可用渠道|no available channel|model_not_found/i;
const RESPONSES_ID = /gpt|^o[0-9]|[-/]o[0-9]|codex/i;

type ProbeFormat = 'openai' | 'claude' | 'responses' | 'gemini';

export interface ProbeAnswer {
  ok: boolean;
  definitive: boolean;
  status: number;
  err?: string;
  res?: GatewayHttpResult;
}

export interface FormatResult extends FormatCapability {
  status: 'ok' | 'failed' | 'error';
}

/** How a probe runs: the wait before a 429 is retried once, and the abort of the whole probe. */
export interface ProbeOptions {
  retryDelayMs: number;
  signal?: AbortSignal;
}

/** The wait the app gives a gateway that answered 429 before asking again. */
export const PROBE_RETRY_DELAY_MS = 3000;

function retryDelay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener(
      'abort',
      () => {
        clearTimeout(timer);
        reject(signal.reason);
      },
      { once: true },
    );
  });
}

const tri = (a: ProbeAnswer): TriState => (a.definitive ? (a.ok ? 1 : -1) : 0);
const text = (a: ProbeAnswer) => `${a.err ?? ''} ${a.res ? `${gatewayErrorText(a.res)} ${a.res.text}` : ''}`;
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function authFor(gateway: GatewayRecord, format: ProbeFormat): GatewayAuthStyle {
  return gateway.auth[format === 'responses' ? 'openai' : format];
}

/** One probe request, classified: definitive answers say whether the feature works. */
export async function probeRequest(
  gateway: GatewayRecord,
  url: string,
  format: ProbeFormat,
  body: unknown,
  options: ProbeOptions,
): Promise<ProbeAnswer> {
  const { signal } = options;
  const send = () =>
    gatewayHttp(gateway.id, url, {
      auth: authFor(gateway, format),
      body,
      headers: format === 'claude' ? { 'anthropic-version': '2023-06-01' } : {},
      timeoutMs: 90_000,
      signal,
    });
  let res: GatewayHttpResult;
  try {
    res = await send();
    if (res.status === 429 && !signal?.aborted) {
      await retryDelay(options.retryDelayMs, signal);
      res = await send();
    }
  } catch (error) {
    if (signal?.aborted) throw error;
    return { ok: false, definitive: false, status: 0, err: (error as Error).message };
  }
  if (res.status === 403 && MODEL_DISABLED.test(`${gatewayErrorText(res)} ${res.text}`))
    return { ok: false, definitive: true, status: 403, res };
  if (res.status === 401 || res.status === 403) throw new GatewayProbeAuthError(gatewayErrorText(res));
  if (res.ok) return { ok: true, definitive: true, status: res.status, res };
  const definitive =
    (res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) ||
    NO_CHANNEL.test(`${gatewayErrorText(res)} ${res.text}`);
  return { ok: false, definitive, status: res.status, res, err: gatewayErrorText(res) };
}

async function retried(run: () => Promise<ProbeAnswer>): Promise<ProbeAnswer> {
  const first = await run();
  return !first.ok && first.definitive ? run() : first;
}

async function twoStep(
  first: () => Promise<ProbeAnswer>,
  fallback: () => Promise<ProbeAnswer>,
  test: (a: ProbeAnswer) => boolean,
): Promise<{ value: TriState; answer: ProbeAnswer }> {
  const a = await first();
  if (!a.ok) return { value: tri(a), answer: a };
  if (test(a)) return { value: 1, answer: a };
  const b = await fallback();
  if (b.ok) return { value: test(b) ? 1 : -1, answer: b };
  return { value: 0, answer: b };
}

/** The reasoning style an answer shows, by format. */
export function reasoningStyleOf(format: ProbeFormat, answer: ProbeAnswer): string | undefined {
  const json = answer.res?.json;
  if (!isObj(json)) return undefined;
  if (format === 'openai') {
    const message = isObj((json.choices as unknown[] | undefined)?.[0])
      ? ((json.choices as Record<string, unknown>[])[0]?.message as Record<string, unknown> | undefined)
      : undefined;
    if (
      message &&
      ((typeof message.reasoning_content === 'string' && message.reasoning_content) ||
        (typeof message.reasoning === 'string' && message.reasoning))
    )
      return 'reasoning_content';
    if (message && typeof message.content === 'string' && message.content.includes('<think>')) return 'think_tag';
    const details =
      isObj(json.usage) && isObj(json.usage.completion_tokens_details)
        ? json.usage.completion_tokens_details
        : undefined;
    if (details && typeof details.reasoning_tokens === 'number' && details.reasoning_tokens > 0) return 'hidden';
    return undefined;
  }
  if (format === 'claude') {
    const blocks = Array.isArray(json.content) ? (json.content as Record<string, unknown>[]) : [];
    if (blocks.some((b) => b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking))
      return 'thinking_block';
    if (blocks.some((b) => b.type === 'thinking' || b.type === 'redacted_thinking')) return 'thinking_redacted';
    return undefined;
  }
  if (format === 'responses') {
    const output = Array.isArray(json.output) ? (json.output as Record<string, unknown>[]) : [];
    const details =
      isObj(json.usage) && isObj(json.usage.output_tokens_details) ? json.usage.output_tokens_details : undefined;
    if (
      output.some((o) => o.type === 'reasoning') ||
      (details && typeof details.reasoning_tokens === 'number' && details.reasoning_tokens > 0)
    )
      return 'hidden';
    return undefined;
  }
  const meta = isObj(json.usageMetadata) ? json.usageMetadata : undefined;
  const parts = ((
    (json.candidates as Record<string, unknown>[] | undefined)?.[0]?.content as Record<string, unknown> | undefined
  )?.parts ?? []) as Record<string, unknown>[];
  if (
    (meta && typeof meta.thoughtsTokenCount === 'number' && meta.thoughtsTokenCount > 0) ||
    parts.some((p) => p.thought === true)
  )
    return 'thought';
  return undefined;
}

function applyStyle(result: FormatResult, format: ProbeFormat, answer: ProbeAnswer): void {
  if (result.reasoning_style === 'thinking_block') return;
  const style = reasoningStyleOf(format, answer);
  if (style) {
    result.reasoning_style = style;
    result.reasoning = 1;
  }
}

const trimEnd = (u: string) => u.replace(/\/+$/, '');

async function probeOpenai(gateway: GatewayRecord, model: string, options: ProbeOptions): Promise<FormatResult> {
  const url = `${trimEnd(gateway.endpoints.openai)}/chat/completions`;
  const extra: Record<string, unknown> = {};
  let param = 'max_tokens';
  const req = (body: Record<string, unknown>, limit = 128) =>
    probeRequest(gateway, url, 'openai', { model, stream: false, ...extra, [param]: limit, ...body }, options);
  const basicBody = { messages: [{ role: 'user', content: BASIC_PROMPT }] };
  let basic = await req(basicBody);
  if (!basic.ok && basic.definitive && /enable_thinking must be set to false/i.test(text(basic))) {
    extra.enable_thinking = false;
    basic = await req(basicBody);
  }
  if (!basic.ok && basic.definitive && /max_tokens/i.test(text(basic))) {
    param = 'max_completion_tokens';
    basic = await req(basicBody);
  }
  if (!basic.ok) return { status: basic.definitive ? 'failed' : 'error' };
  const result: FormatResult = { status: 'ok', max_tokens_param: param };
  applyStyle(result, 'openai', basic);
  const toolBody = {
    messages: [{ role: 'user', content: TOOL_PROMPT }],
    tools: [{ type: 'function', function: TOOL }],
  };
  const [tools, vision, stream, reasoning] = await Promise.all([
    (async () => {
      let a = await req({ ...toolBody, tool_choice: 'auto' });
      if (!a.ok && a.definitive && /tool_choice/i.test(text(a))) a = await req(toolBody);
      if (!a.ok && /betatoolunion|input_schema|tool_choice: input should be an object/i.test(text(a)))
        a = { ...a, definitive: false };
      return a;
    })(),
    req({
      messages: [
        {
          role: 'user',
          content: [
            { type: 'image_url', image_url: { url: PNG_URL } },
            { type: 'text', text: IMAGE_PROMPT },
          ],
        },
      ],
    }),
    (async () => {
      const a = await req({ ...basicBody, stream: true, stream_options: { include_usage: true } });
      if (!a.ok && a.definitive && /stream_options/i.test(text(a))) {
        const b = await req({ ...basicBody, stream: true });
        return { answer: b, usage: (b.ok ? -1 : 0) as TriState };
      }
      return { answer: a, usage: (a.ok && /"usage"\s*:\s*\{/.test(a.res?.text ?? '') ? 1 : 0) as TriState };
    })(),
    retried(() => req({ messages: [{ role: 'user', content: REASONING_PROMPT }], reasoning_effort: 'high' }, 1152)),
  ]);
  const calls = isObj(tools.res?.json)
    ? ((tools.res?.json as Record<string, unknown>).choices as Record<string, unknown>[] | undefined)?.[0]?.message
    : undefined;
  const hasCalls = isObj(calls) && Array.isArray(calls.tool_calls) && calls.tool_calls.length > 0;
  result.tools = tools.ok ? (hasCalls ? 1 : 0) : tri(tools);
  result.vision = tri(vision);
  result.stream = tri(stream.answer);
  result.stream_usage = stream.usage;
  result.reasoning_param = tri(reasoning);
  if (reasoning.ok) applyStyle(result, 'openai', reasoning);
  return result;
}

async function probeClaude(gateway: GatewayRecord, model: string, options: ProbeOptions): Promise<FormatResult> {
  const url = `${trimEnd(gateway.endpoints.claude ?? gateway.endpoints.openai)}/messages`;
  const req = (body: Record<string, unknown>) =>
    probeRequest(gateway, url, 'claude', { model, max_tokens: 128, ...body }, options);
  const basic = await req({ messages: [{ role: 'user', content: BASIC_PROMPT }] });
  if (!basic.ok) return { status: basic.definitive ? 'failed' : 'error' };
  const result: FormatResult = { status: 'ok' };
  applyStyle(result, 'claude', basic);
  const tool = { name: TOOL.name, description: TOOL.description, input_schema: TOOL.parameters };
  const hasToolUse = (a: ProbeAnswer) =>
    isObj(a.res?.json) &&
    Array.isArray((a.res?.json as Record<string, unknown>).content) &&
    ((a.res?.json as Record<string, unknown>).content as Record<string, unknown>[]).some((b) => b.type === 'tool_use');
  const thinkingReq = async (body: Record<string, unknown>): Promise<ProbeAnswer> => {
    const messages = [{ role: 'user', content: PRIMES_PROMPT }];
    const first = await req({ messages, ...body });
    if (first.ok || !first.definitive) return first;
    const dummy = /empty tools/i.test(text(first))
      ? {
          tools: [
            {
              name: 'do_not_use',
              description: 'Never call this tool. It does nothing.',
              input_schema: { type: 'object', properties: {} },
            },
          ],
          tool_choice: { type: 'none' },
        }
      : {};
    return req({ messages, ...body, ...dummy });
  };
  const thinking = async (): Promise<{ answer: ProbeAnswer; shape?: string }> => {
    let adaptive = await thinkingReq({
      max_tokens: 2176,
      thinking: { type: 'adaptive', display: 'summarized' },
      output_config: { effort: 'low' },
    });
    if (adaptive.ok && !reasoningStyleOf('claude', adaptive))
      adaptive = await thinkingReq({
        max_tokens: 2176,
        thinking: { type: 'adaptive', display: 'summarized' },
        output_config: { effort: 'high' },
      });
    if (adaptive.ok && reasoningStyleOf('claude', adaptive) === 'thinking_block')
      return { answer: adaptive, shape: 'adaptive' };
    if (!adaptive.ok && !adaptive.definitive) return { answer: adaptive };
    const enabled = await thinkingReq({ max_tokens: 2688, thinking: { type: 'enabled', budget_tokens: 2048 } });
    if (enabled.ok && reasoningStyleOf('claude', enabled) === 'thinking_block')
      return { answer: enabled, shape: 'enabled' };
    if (adaptive.ok) return { answer: adaptive, shape: 'adaptive' };
    return { answer: enabled, shape: enabled.ok ? 'enabled' : undefined };
  };
  const [tools, vision, think] = await Promise.all([
    twoStep(
      () => req({ messages: [{ role: 'user', content: TOOL_PROMPT }], tools: [tool], tool_choice: { type: 'auto' } }),
      () => req({ messages: [{ role: 'user', content: TOOL_PROMPT }], tools: [tool], tool_choice: { type: 'any' } }),
      hasToolUse,
    ),
    req({
      messages: [
        {
          role: 'user',
          content: [
            { type: 'image', source: { type: 'base64', media_type: 'image/png', data: PNG_1PX } },
            { type: 'text', text: IMAGE_PROMPT },
          ],
        },
      ],
    }),
    thinking(),
  ]);
  result.tools = tools.value;
  result.vision = tri(vision);
  result.reasoning_param = tri(think.answer);
  if (think.answer.ok) {
    applyStyle(result, 'claude', think.answer);
    if (think.shape) result.reasoning_shape = think.shape;
  }
  return result;
}

async function probeResponses(gateway: GatewayRecord, model: string, options: ProbeOptions): Promise<FormatResult> {
  const url = `${trimEnd(gateway.endpoints.openai)}/responses`;
  const req = (body: Record<string, unknown>) => probeRequest(gateway, url, 'responses', { model, ...body }, options);
  const basic = await req({ input: BASIC_PROMPT, max_output_tokens: 128 });
  if (!basic.ok) return { status: basic.definitive ? 'failed' : 'error' };
  const result: FormatResult = { status: 'ok' };
  applyStyle(result, 'responses', basic);
  const tools = [{ type: 'function', ...TOOL }];
  const callOf = (a: ProbeAnswer) =>
    isObj(a.res?.json) && Array.isArray((a.res?.json as Record<string, unknown>).output)
      ? ((a.res?.json as Record<string, unknown>).output as Record<string, unknown>[]).find(
          (o) => o.type === 'function_call',
        )
      : undefined;
  const toolProbe = async (): Promise<TriState> => {
    const step = await twoStep(
      () => req({ input: TOOL_PROMPT, max_output_tokens: 512, tools }),
      () => req({ input: TOOL_PROMPT, max_output_tokens: 512, tools, tool_choice: 'required' }),
      (a) => !!callOf(a),
    );
    if (step.value !== 1) return step.value;
    const callId =
      typeof callOf(step.answer)?.call_id === 'string'
        ? (callOf(step.answer)?.call_id as string)
        : 'call_capability_probe_roundtrip';
    const round = await req({
      max_output_tokens: 128,
      tools,
      input: [
        { role: 'user', content: TOOL_PROMPT },
        { type: 'function_call', call_id: callId, name: 'get_weather', arguments: '{"city":"Shanghai"}' },
        { type: 'function_call_output', call_id: callId, output: '{"temp_c":31,"condition":"sunny"}' },
      ],
    });
    return !round.ok && round.definitive ? -1 : 1;
  };
  const [toolValue, vision, reasoning] = await Promise.all([
    toolProbe(),
    req({
      input: [
        {
          role: 'user',
          content: [
            { type: 'input_text', text: IMAGE_PROMPT },
            { type: 'input_image', image_url: PNG_URL },
          ],
        },
      ],
    }),
    retried(() => req({ input: BASIC_PROMPT, max_output_tokens: 384, reasoning: { effort: 'high', summary: 'auto' } })),
  ]);
  result.tools = toolValue;
  result.vision = tri(vision);
  result.reasoning_param = tri(reasoning);
  if (reasoning.ok) {
    const style = reasoningStyleOf('responses', reasoning);
    if (style) {
      result.reasoning_style = style;
      result.reasoning = 1;
    } else {
      const echoed =
        isObj(reasoning.res?.json) &&
        isObj((reasoning.res?.json as Record<string, unknown>).reasoning) &&
        ((reasoning.res?.json as Record<string, unknown>).reasoning as Record<string, unknown>).effort === 'high';
      if (echoed) result.reasoning_style = 'adaptive';
    }
  }
  return result;
}

async function probeGemini(gateway: GatewayRecord, model: string, options: ProbeOptions): Promise<FormatResult> {
  const url = `${trimEnd(gateway.endpoints.gemini ?? gateway.baseUrl)}/v1beta/models/${encodeURIComponent(model)}:generateContent`;
  const req = (body: Record<string, unknown>) => probeRequest(gateway, url, 'gemini', body, options);
  const user = (parts: unknown[]) => [{ role: 'user', parts }];
  const basic = await req({ contents: user([{ text: BASIC_PROMPT }]), generationConfig: { maxOutputTokens: 128 } });
  if (!basic.ok) return { status: basic.definitive ? 'failed' : 'error' };
  const result: FormatResult = { status: 'ok' };
  applyStyle(result, 'gemini', basic);
  const toolBody = {
    contents: user([{ text: TOOL_PROMPT }]),
    tools: [{ functionDeclarations: [TOOL] }],
    generationConfig: { maxOutputTokens: 512 },
  };
  const hasCall = (a: ProbeAnswer) => {
    const parts = ((
      ((a.res?.json as Record<string, unknown> | undefined)?.candidates as Record<string, unknown>[] | undefined)?.[0]
        ?.content as Record<string, unknown> | undefined
    )?.parts ?? []) as Record<string, unknown>[];
    return parts.some((p) => p.functionCall !== undefined);
  };
  const [tools, vision, reasoning] = await Promise.all([
    twoStep(
      () => req(toolBody),
      () => req({ ...toolBody, toolConfig: { functionCallingConfig: { mode: 'ANY' } } }),
      hasCall,
    ),
    req({ contents: user([{ inlineData: { mimeType: 'image/png', data: PNG_1PX } }, { text: IMAGE_PROMPT }]) }),
    (async () => {
      const body = (thinkingConfig: Record<string, unknown>) => ({
        contents: user([{ text: REASONING_PROMPT }]),
        generationConfig: { maxOutputTokens: 1152, thinkingConfig },
      });
      const a = await retried(() => req(body({ thinkingBudget: 1024, includeThoughts: true })));
      if (!a.ok && a.definitive && /thinking.?level/i.test(text(a)))
        return req(body({ thinkingLevel: 'low', includeThoughts: true }));
      return a;
    })(),
  ]);
  result.tools = tools.value;
  result.vision = tri(vision);
  result.reasoning_param = tri(reasoning);
  if (reasoning.ok) applyStyle(result, 'gemini', reasoning);
  return result;
}

/** The wire formats worth probing for a model on this gateway. */
export function formatsToProbe(
  gateway: Pick<GatewayRecord, 'kind' | 'endpoints'>,
  model: Pick<GatewayModelEntry, 'id' | 'endpoints'>,
): ProbeFormat[] {
  const types = endpointFormats(model.endpoints);
  const allows = (f: string) => types.length === 0 || types.includes(f);
  const out: ProbeFormat[] = [];
  if (types.includes('openai') || (types.length === 0 && !(gateway.kind === 'anthropic' && !gateway.endpoints.openai)))
    out.push('openai');
  if (gateway.endpoints.claude && model.id.includes('claude') && allows('claude')) out.push('claude');
  if (
    RESPONSES_ID.test(model.id) &&
    (gateway.kind === 'openai' || isRelayKind(gateway.kind) || gateway.kind === 'openai-compatible') &&
    allows('responses')
  )
    out.push('responses');
  if (gateway.endpoints.gemini && model.id.includes('gemini') && allows('gemini')) out.push('gemini');
  return out.length > 0 ? out : ['openai'];
}

const SCORED_KEYS = [
  'stream',
  'stream_usage',
  'system_prompt',
  'tools',
  'vision',
  'json_mode',
  'reasoning',
  'reasoning_param',
] as const;

function better(candidate: FormatResult, current: FormatResult): boolean {
  if (current.tools === -1 && candidate.tools !== -1) return true;
  if (candidate.tools === -1 && current.tools !== -1) return false;
  let a = 0;
  let b = 0;
  for (const key of SCORED_KEYS) {
    const x = candidate[key];
    const y = current[key];
    if (!x || !y) continue;
    if (x === 1) a += 1;
    if (y === 1) b += 1;
  }
  return a > b;
}

/** The preferred format among the ok ones: the id's preference order, unless a later one is better. */
export function bestFormat(
  modelId: string,
  results: Partial<Record<ProbeFormat, FormatResult>>,
): ProbeFormat | undefined {
  let best: ProbeFormat | undefined;
  for (const f of formatPreference(modelId) as ProbeFormat[]) {
    const r = results[f];
    if (r?.status !== 'ok') continue;
    if (!best) best = f;
    else if (better(r, results[best] as FormatResult)) best = f;
  }
  return best;
}

const PROBES: Record<ProbeFormat, (g: GatewayRecord, m: string, o: ProbeOptions) => Promise<FormatResult>> = {
  openai: probeOpenai,
  claude: probeClaude,
  responses: probeResponses,
  gemini: probeGemini,
};

/** Probes every candidate format of a model and builds its capability record. */
export async function probeGatewayModel(
  gateway: GatewayRecord,
  model: string,
  options: ProbeOptions,
): Promise<ModelCapability> {
  const entry = gateway.models.find((m) => m.id === model) ?? { id: model };
  const formats = formatsToProbe(gateway, entry);
  const settled = await Promise.all(
    formats.map(async (f) => {
      try {
        return [f, await PROBES[f](gateway, model, options)] as const;
      } catch (error) {
        if (error instanceof GatewayAuthError && !(error instanceof GatewayProbeAuthError))
          throw new GatewayProbeAuthError(error.detail);
        throw error;
      }
    }),
  );
  const results: Partial<Record<ProbeFormat, FormatResult>> = Object.fromEntries(settled);
  const all = Object.values(results) as FormatResult[];
  const okFormats = formats.filter((f) => results[f]?.status === 'ok');
  const status =
    results.openai?.status === 'ok'
      ? 'ok'
      : okFormats.length > 0
        ? 'partial'
        : all.every((r) => r.status === 'failed')
          ? 'failed'
          : 'error';
  if (okFormats.length === 0) return { ...formatGuess(gateway, entry), status, by_format: results };
  const preferred = bestFormat(model, results) as ProbeFormat;
  const cap: ModelCapability = {
    ...(results[preferred] as FormatCapability),
    status,
    formats: okFormats.join(','),
    preferred_format: preferred,
    by_format: results,
  } as ModelCapability;
  delete (cap as Record<string, unknown>).reasoning_shape;
  const specs = modelSpecs(model);
  if (specs) {
    cap.context_window = specs.spec.maxInput;
    cap.max_output_tokens = specs.spec.maxOutput;
    cap.context_window_source = specs.source;
    cap.max_output_source = specs.source;
  }
  return cap;
}
