import { ModelStreamError } from './errors';
import { toChatImageParts } from './images';
import { promptCacheKey } from './promptCacheKey';
import { splitThinking } from './thinkBlocks';
import {
  isNumber,
  isObject,
  type CallUsage,
  type ChatMessage,
  type JsonObject,
  type ModelRequest,
  type ResponseFields,
  type StreamDelta,
  type StreamParser,
  type ToolCall,
} from './types';

/** The OpenAI chat/completions wire format. */

export function toChatMessages(messages: ChatMessage[]): JsonObject[] {
  const out: JsonObject[] = [];
  let pending: JsonObject[] = [];
  const flush = () => {
    if (pending.length) out.push({ role: 'user', content: pending });
    pending = [];
  };
  for (const message of messages) {
    if (message.role === 'system' && !(typeof message.content === 'string' && message.content.trim())) continue;
    if (message.role !== 'tool') flush();
    const { images, ...rest } = message;
    if (!images || images.length === 0) {
      out.push(rest as unknown as JsonObject);
    } else if (message.role === 'tool') {
      out.push(rest as unknown as JsonObject);
      pending.push(
        { type: 'text', text: `[Image returned by the previous tool call (${message.tool_call_id || 'unknown'})]` },
        ...toChatImageParts(images),
      );
    } else {
      const text =
        typeof message.content === 'string' && message.content ? [{ type: 'text', text: message.content }] : [];
      out.push({ ...rest, content: [...text, ...toChatImageParts(images)] });
    }
  }
  flush();
  return out;
}

export function systemText(messages: ChatMessage[]): string {
  return messages
    .filter((m) => m.role === 'system' && typeof m.content === 'string' && m.content)
    .map((m) => m.content as string)
    .join('\n\n');
}

export interface ChatBodyOptions {
  stream: boolean;
  streamOptions: boolean;
  promptCacheKey: boolean;
}

export function buildChatCompletionsRequest(request: ModelRequest, options: ChatBodyOptions): JsonObject {
  const body: JsonObject = { model: request.model, messages: toChatMessages(request.messages), stream: options.stream };
  if (options.stream && options.streamOptions) body.stream_options = { include_usage: true };
  if (request.tools && request.tools.length) {
    body.tools = request.tools;
    body.tool_choice = 'auto';
  }
  if (request.temperature !== undefined) body.temperature = request.temperature;
  if (request.maxTokens !== undefined && request.maxTokens > 0 && request.maxTokensParam !== 'none') {
    body[request.maxTokensParam === 'max_completion_tokens' ? 'max_completion_tokens' : 'max_tokens'] =
      request.maxTokens;
  }
  if (request.thinkingEffort) body.reasoning_effort = request.thinkingEffort;
  if (options.promptCacheKey)
    body.prompt_cache_key = promptCacheKey(systemText(request.messages), request.systemStaticLength, request.tools);
  return body;
}

const DROPPED_USAGE_KEYS = [
  'prompt_tokens_details',
  'prompt_cache_hit_tokens',
  'claude_cache_creation_5_m_tokens',
  'claude_cache_creation_1_h_tokens',
  'cost',
];

export function normalizeChatUsage(raw: unknown): CallUsage | undefined {
  if (!isObject(raw)) return undefined;
  const usage: CallUsage = {};
  for (const [key, value] of Object.entries(raw)) if (!DROPPED_USAGE_KEYS.includes(key)) usage[key] = value;
  const details = isObject(raw.prompt_tokens_details) ? raw.prompt_tokens_details : {};
  if (isNumber(details.cached_tokens)) usage.cache_read_input_tokens = details.cached_tokens;
  else if (isNumber(raw.prompt_cache_hit_tokens)) usage.cache_read_input_tokens = raw.prompt_cache_hit_tokens;
  const creation = Math.max(
    ...[details.cached_creation_tokens, details.cache_write_tokens, details.cache_creation_input_tokens].map((v) =>
      isNumber(v) ? v : 0,
    ),
  );
  if (creation > 0) usage.cache_creation_input_tokens = creation;
  if (isNumber(raw.claude_cache_creation_5_m_tokens) && raw.claude_cache_creation_5_m_tokens > 0)
    usage.cache_creation_5m_input_tokens = raw.claude_cache_creation_5_m_tokens;
  if (isNumber(raw.claude_cache_creation_1_h_tokens) && raw.claude_cache_creation_1_h_tokens > 0)
    usage.cache_creation_1h_input_tokens = raw.claude_cache_creation_1_h_tokens;
  const writeDetails = isObject(details.cache_write_tokens_details) ? details.cache_write_tokens_details : {};
  if (isNumber(writeDetails.ttl_12h_tokens) && writeDetails.ttl_12h_tokens > 0)
    usage.cache_creation_12h_input_tokens = writeDetails.ttl_12h_tokens;
  if (isNumber(details.image_tokens) && details.image_tokens > 0) usage.image_input_tokens = details.image_tokens;
  const cost = typeof raw.cost === 'string' && raw.cost.trim() ? Number(raw.cost) : raw.cost;
  if (isNumber(cost) && cost >= 0) usage.upstream_cost_usd = cost;
  return usage;
}

interface Slot {
  id: string;
  name: string;
  args: string;
}

/** Assembled tool calls: index order, generated ids for empty ones, nameless slots dropped. */
export function slotsToCalls(slots: Map<number, Slot>): ToolCall[] {
  return [...slots.entries()]
    .sort((a, b) => a[0] - b[0])
    .filter(([, slot]) => slot.name)
    .map(([index, slot]) => ({
      id: slot.id || `stream-call-${index}`,
      type: 'function',
      function: { name: slot.name, arguments: slot.args || '{}' },
    }));
}

export function parseChatCompletionsStream(onDelta?: (delta: StreamDelta) => void): StreamParser {
  let text = '';
  let reasoning = '';
  let finishReason: string | undefined;
  let usage: JsonObject | undefined;
  let done = false;
  const slots = new Map<number, Slot>();
  let slotCount = 0;

  const feed = (data: string): boolean => {
    const trimmed = data.trim();
    if (!trimmed) return true;
    if (trimmed === '[DONE]') {
      done = true;
      return false;
    }
    let chunk: unknown;
    try {
      chunk = JSON.parse(trimmed);
    } catch {
      return true;
    }
    if (!isObject(chunk)) return true;
    if (isObject(chunk.error) && typeof chunk.error.message === 'string')
      throw new Error(`chat/completions in-stream error: ${chunk.error.message}`);
    if (isObject(chunk.usage)) usage = { ...(usage ?? {}), ...chunk.usage };
    const choice = Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
    if (!isObject(choice)) return true;
    if (typeof choice.finish_reason === 'string' && choice.finish_reason) finishReason = choice.finish_reason;
    const delta = choice.delta;
    if (!isObject(delta)) return true;
    const thought =
      typeof delta.reasoning_content === 'string'
        ? delta.reasoning_content
        : typeof delta.reasoning === 'string'
          ? delta.reasoning
          : undefined;
    if (thought) {
      reasoning += thought;
      onDelta?.({ reasoning: thought });
    }
    if (typeof delta.content === 'string' && delta.content) {
      text += delta.content;
      onDelta?.({ text: delta.content });
    }
    for (const entry of Array.isArray(delta.tool_calls) ? delta.tool_calls : []) {
      if (!isObject(entry)) continue;
      let index: number;
      if (isNumber(entry.index)) index = entry.index;
      else if (typeof entry.id === 'string' && entry.id) index = slotCount;
      else index = Math.max(0, slotCount - 1);
      let slot = slots.get(index);
      if (!slot) {
        slot = { id: '', name: '', args: '' };
        slots.set(index, slot);
      }
      slotCount = Math.max(slotCount, index + 1);
      if (typeof entry.id === 'string' && entry.id) slot.id = entry.id;
      const fn = isObject(entry.function) ? entry.function : {};
      if (typeof fn.name === 'string' && fn.name && !slot.name.endsWith(fn.name)) slot.name += fn.name;
      if (typeof fn.arguments === 'string') slot.args += fn.arguments;
      if (slot.name) onDelta?.({ tool: { index, id: slot.id, name: slot.name, argsSoFar: slot.args } });
    }
    return true;
  };

  const result = (): ResponseFields => {
    const calls = slotsToCalls(slots);
    if (!done && finishReason === undefined && calls.length === 0 && !splitThinking(text).answer) {
      throw new ModelStreamError(
        'The upstream stream ended before producing a result (no text, tool call, or finish marker)',
      );
    }
    const out: ResponseFields = { content: text || null };
    if (calls.length) out.tool_calls = calls;
    if (finishReason !== undefined) out.finish_reason = finishReason;
    if (reasoning) out.reasoning = reasoning;
    const normalized = normalizeChatUsage(usage);
    if (normalized) out.usage = normalized;
    return out;
  };

  return { feed, result };
}

export function parseChatCompletionsBody(body: JsonObject): ResponseFields {
  const choice = Array.isArray(body.choices) ? body.choices[0] : undefined;
  const message = isObject(choice) ? choice.message : undefined;
  if (!isObject(message) || !isObject(choice)) throw new Error('chat/completions returned an empty response');
  const out: ResponseFields = { content: typeof message.content === 'string' ? message.content || null : null };
  if (Array.isArray(message.tool_calls) && message.tool_calls.length) out.tool_calls = message.tool_calls as ToolCall[];
  if (typeof choice.finish_reason === 'string') out.finish_reason = choice.finish_reason;
  const reasoning =
    typeof message.reasoning_content === 'string'
      ? message.reasoning_content
      : typeof message.reasoning === 'string'
        ? message.reasoning
        : undefined;
  if (reasoning) out.reasoning = reasoning;
  const usage = normalizeChatUsage(body.usage);
  if (usage) out.usage = usage;
  return out;
}
