import { buildClaudeRequest } from './claudeRequest';
import { parseClaudeBody } from './claudeRequest';
import { parseClaudeStream } from './claudeStream';
import { buildChatCompletionsRequest, parseChatCompletionsBody, parseChatCompletionsStream } from './chatCompletions';
import { lowerEffort } from './effort';
import { resolveModelEndpoints } from './endpoints';
import { exchange, failureError, missingEndpoint, type FailedAnswer, type FormatTexts } from './exchange';
import { buildGeminiRequest } from './geminiRequest';
import { parseGeminiBody, parseGeminiStream } from './geminiStream';
import { buildResponsesRequest, parseResponsesBody, parseResponsesStream } from './responses';
import type { TransportConfig } from './transportConfig';
import { isObject, type ModelRequest, type ModelResponse, type ThinkingEffort } from './types';

/** The four format senders with their repair rules. */

const collapse = (text: string) => text.slice(0, 200).replace(/\s+/g, ' ').trim();

// What upstreams refused is kept by the transport's configuration for as long as it lives
// (`config.refused`), so later calls do not repeat the mistake.

const pairKey = (url: string, model: string) => `${url}\u0000${model}`;
const matches = (detail: string, ...patterns: RegExp[]) => patterns.every((p) => p.test(detail));

const CHAT_TEXTS: FormatTexts = {
  format: 'openai',
  sendFailed: (url, detail) => `OpenAI-compatible request could not be sent (POST ${url}): ${detail}`,
  requestFailed: (status, detail) => `chat/completions failed (HTTP ${status}): ${detail}`,
  htmlFailed: (url, status) =>
    `${url} returned a web page instead of an API response (HTTP ${status} + HTML). The API environment's base URL is probably wrong, or this gateway has no OpenAI-compatible endpoint — check the current API environment in Settings.`,
  notJson: (status, text) =>
    `chat/completions response is not valid JSON (HTTP ${status}): ${collapse(text) || 'empty response'}`,
  streamParser: parseChatCompletionsStream,
  bodyParser: parseChatCompletionsBody,
};

const RESPONSES_TEXTS: FormatTexts = {
  format: 'responses',
  sendFailed: (url, detail) => `Responses request could not be sent (POST ${url}): ${detail}`,
  requestFailed: (status, detail) => `Responses request failed (HTTP ${status}): ${detail}`,
  notJson: (status) => `Responses response is not valid JSON (HTTP ${status})`,
  streamParser: parseResponsesStream,
  bodyParser: parseResponsesBody,
};

const CLAUDE_TEXTS: FormatTexts = {
  format: 'claude',
  sendFailed: (url, detail) => `Claude native request could not be sent (POST ${url}): ${detail}`,
  requestFailed: (status, detail) => `Claude native request failed (HTTP ${status}): ${detail}`,
  notJson: (status) => `Claude native response is not valid JSON (HTTP ${status})`,
  streamParser: parseClaudeStream,
  bodyParser: parseClaudeBody,
};

const GEMINI_TEXTS: FormatTexts = {
  format: 'gemini',
  sendFailed: (url, detail) => `Gemini request could not be sent (POST ${url}): ${detail}`,
  requestFailed: (status, detail) => `Gemini request failed (HTTP ${status}): ${detail}`,
  notJson: (status) => `Gemini response is not valid JSON (HTTP ${status})`,
  streamParser: parseGeminiStream,
  bodyParser: parseGeminiBody,
};

/** The effort repair of Responses and claude: only for complaints about the effort itself. */
function effortComplaint(failure: FailedAnswer): boolean {
  return (
    failure.status === 400 &&
    !/thinking\.type/i.test(failure.detail) &&
    /effort/i.test(failure.detail) &&
    /not support|unsupported|invalid|should be|not allowed/i.test(failure.detail)
  );
}

export async function sendChatCompletions(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const endpoints = resolveModelEndpoints(config, request.apiKey);
  const url = `${endpoints.openaiBase}/chat/completions`;
  const pair = pairKey(url, request.model);
  const streamed = Boolean(request.onDelta);
  let effort = request.thinkingEffort;
  let resentWithoutKeyFor5xx = false;
  for (;;) {
    const sentStreamOptions = streamed && !config.refused.streamOptions.has(pair);
    const sentCacheKey = !config.refused.promptCacheKey.has(pair) && !resentWithoutKeyFor5xx;
    const current: ModelRequest = { ...request, thinkingEffort: effort };
    const body = buildChatCompletionsRequest(current, {
      stream: streamed,
      streamOptions: sentStreamOptions,
      promptCacheKey: sentCacheKey,
    });
    const outcome = await exchange(config, CHAT_TEXTS, current, url, endpoints.headers('openai'), body);
    if (outcome.ok) return outcome.fields;
    const { failure } = outcome;
    const { status, detail } = failure;
    if (
      status === 400 &&
      sentStreamOptions &&
      matches(
        detail,
        /stream_options|include_usage/i,
        /unknown|unrecognized|unsupported|not supported|not permitted|invalid|extra/i,
      )
    ) {
      config.refused.streamOptions.add(pair);
      continue;
    }
    if (
      status === 400 &&
      sentCacheKey &&
      matches(
        detail,
        /prompt_cache_key/i,
        /unknown|unrecognized|unsupported|not supported|not permitted|invalid|extra fields|additional/i,
      )
    ) {
      config.refused.promptCacheKey.add(pair);
      continue;
    }
    if (status >= 500 && sentCacheKey) {
      resentWithoutKeyFor5xx = true;
      continue;
    }
    if (status === 400 && effort && /effort/i.test(detail)) {
      effort = lowerEffort(effort);
      continue;
    }
    throw failureError(CHAT_TEXTS, failure);
  }
}

export async function sendResponses(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const endpoints = resolveModelEndpoints(config, request.apiKey);
  const url = `${endpoints.openaiBase}/responses`;
  const streamed = Boolean(request.onDelta);
  let effort = request.thinkingEffort;
  let withCacheKey = true;
  for (;;) {
    const current: ModelRequest = { ...request, thinkingEffort: effort };
    const body = buildResponsesRequest(current, { stream: streamed, promptCacheKey: withCacheKey });
    const outcome = await exchange(config, RESPONSES_TEXTS, current, url, endpoints.headers('responses'), body);
    if (outcome.ok) return { ...outcome.fields, transportUsed: 'responses' };
    const { failure } = outcome;
    const fallback = missingEndpoint(failure, 'the Responses endpoint');
    if (fallback) throw fallback;
    if (failure.status >= 500 && withCacheKey) {
      withCacheKey = false;
      continue;
    }
    const lower = effort ? lowerEffort(effort) : undefined;
    if (effort && lower && effortComplaint(failure)) {
      effort = lower;
      continue;
    }
    throw failureError(RESPONSES_TEXTS, failure);
  }
}

/** The cache lifetime of a Claude call. */
function claudeCacheTtl(config: TransportConfig, request: ModelRequest): '5m' | '1h' {
  if (request.claudeCacheTtl) return request.claudeCacheTtl;
  if (config.refused.longClaudeTtl.has(request.model)) return '5m';
  return config.settings().claudeCacheTtl ?? '5m';
}

export async function sendClaudeMessages(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const endpoints = resolveModelEndpoints(config, request.apiKey);
  const url = `${endpoints.claudeBase}/messages`;
  const streamed = Boolean(request.onDelta);
  let effort: ThinkingEffort | undefined = request.thinkingEffort;
  let temperature = request.temperature;
  let ttl = claudeCacheTtl(config, request);
  let shape = request.thinkingShape;
  let shapeSwitched = false;
  for (;;) {
    const body = buildClaudeRequest({
      model: request.model,
      messages: request.messages,
      tools: request.tools,
      temperature,
      maxTokens: request.maxTokens,
      maxOutputCeiling: request.maxOutputCeiling,
      stream: streamed,
      systemStaticLength: request.systemStaticLength,
      thinkingEffort: effort,
      thinkingShape: shape,
      cacheTtl: ttl,
    });
    const outcome = await exchange(config, CLAUDE_TEXTS, request, url, endpoints.headers('claude'), body);
    if (outcome.ok) return { ...outcome.fields, transportUsed: 'claude' };
    const { failure } = outcome;
    const { status, detail } = failure;
    const fallback = missingEndpoint(failure, 'the Claude native endpoint');
    if (fallback) throw fallback;
    const lower = effort ? lowerEffort(effort) : undefined;
    if (effort && lower && effortComplaint(failure)) {
      effort = lower;
      continue;
    }
    if (
      status === 400 &&
      body.temperature !== undefined &&
      matches(
        detail,
        /temperature|top_p|sampling/i,
        /deprecat|not supported|unsupported|may only be set|does not accept|not accepted/i,
      )
    ) {
      temperature = undefined;
      continue;
    }
    if (status === 400 && ttl !== '5m' && /\bttl\b/i.test(detail)) {
      config.refused.longClaudeTtl.add(request.model);
      ttl = '5m';
      continue;
    }
    if (
      status === 400 &&
      body.thinking !== undefined &&
      !shapeSwitched &&
      matches(detail, /thinking\.type/i, /(adaptive|enabled)/i)
    ) {
      shapeSwitched = true;
      shape = shape === 'enabled' ? 'adaptive' : 'enabled';
      continue;
    }
    throw failureError(CLAUDE_TEXTS, failure);
  }
}

export async function sendGeminiContent(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const endpoints = resolveModelEndpoints(config, request.apiKey);
  const streamed = Boolean(request.onDelta);
  const method = streamed ? 'streamGenerateContent?alt=sse' : 'generateContent';
  const url = `${endpoints.geminiRoot}/v1beta/models/${encodeURIComponent(request.model)}:${method}`;
  let thinkingRepairs = 0;
  for (;;) {
    const body = buildGeminiRequest({
      messages: request.messages,
      tools: request.tools,
      temperature: request.temperature,
      maxTokens: request.maxTokens,
      includeThoughts: request.thinkingEffort !== 'none' && thinkingRepairs < 2,
      reasoningEffort: thinkingRepairs === 0 ? request.thinkingEffort : undefined,
    });
    const outcome = await exchange(config, GEMINI_TEXTS, request, url, endpoints.headers('gemini'), body);
    if (outcome.ok) return { ...outcome.fields, transportUsed: 'gemini' };
    const { failure } = outcome;
    const fallback = missingEndpoint(failure, 'the native Gemini endpoint');
    if (fallback) throw fallback;
    const generation = isObject(body.generationConfig) ? body.generationConfig : {};
    const thinking = isObject(generation.thinkingConfig) ? generation.thinkingConfig : undefined;
    if (
      failure.status === 400 &&
      thinkingRepairs < 2 &&
      thinking &&
      matches(
        failure.detail,
        /thinking_?level|thinking_?config|include_?thoughts|thinking_?budget/i,
        /not supported|unsupported|invalid|unknown|cannot find/i,
      )
    ) {
      thinkingRepairs = thinking.thinkingLevel !== undefined ? thinkingRepairs + 1 : 2;
      continue;
    }
    throw failureError(GEMINI_TEXTS, failure);
  }
}
