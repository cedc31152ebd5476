import { slotsToCalls, systemText } from './chatCompletions';
import { ModelStreamError } from './errors';
import { toResponsesImageParts } from './images';
import { promptCacheKey } from './promptCacheKey';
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

/** The OpenAI Responses wire format. */

export function toResponsesInput(messages: ChatMessage[]): { input: JsonObject[]; instructions?: string } {
  const input: JsonObject[] = [];
  for (const message of messages) {
    const text = message.content ?? '';
    const images = message.images ?? [];
    if (message.role === 'system') continue;
    if (message.role === 'tool') {
      input.push({
        type: 'function_call_output',
        call_id: message.tool_call_id ?? '',
        output: images.length ? [{ type: 'input_text', text }, ...toResponsesImageParts(images)] : text,
      });
    } else if (message.role === 'assistant') {
      if (text) input.push({ role: 'assistant', content: text });
      for (const call of message.tool_calls ?? []) {
        input.push({
          type: 'function_call',
          call_id: call.id,
          name: call.function.name,
          arguments: call.function.arguments || '{}',
        });
      }
    } else {
      input.push({
        role: 'user',
        content: images.length ? [{ type: 'input_text', text }, ...toResponsesImageParts(images)] : text,
      });
    }
  }
  const instructions = systemText(messages);
  return instructions ? { input, instructions } : { input };
}

export function buildResponsesRequest(
  request: ModelRequest,
  options: { stream: boolean; promptCacheKey: boolean },
): JsonObject {
  const { input, instructions } = toResponsesInput(request.messages);
  const body: JsonObject = { model: request.model, input };
  if (instructions) body.instructions = instructions;
  const tools = (request.tools ?? []).map((tool) => ({
    type: 'function',
    name: tool.function.name,
    description: tool.function.description,
    parameters: tool.function.parameters,
  }));
  if (tools.length) {
    body.tools = tools;
    body.tool_choice = 'auto';
  }
  if (options.promptCacheKey)
    body.prompt_cache_key = promptCacheKey(instructions ?? '', request.systemStaticLength, tools);
  if (options.stream) body.stream = true;
  if (request.temperature !== undefined) body.temperature = request.temperature;
  if (request.maxTokens !== undefined && request.maxTokens > 0) body.max_output_tokens = request.maxTokens;
  if (request.thinkingEffort) body.reasoning = { effort: request.thinkingEffort, summary: 'auto' };
  return body;
}

export function responsesFinishReason(response: JsonObject, hasCalls: boolean): string | undefined {
  if (hasCalls) return 'tool_calls';
  if (response.status === 'incomplete') {
    const reason = isObject(response.incomplete_details) ? response.incomplete_details.reason : undefined;
    return reason === 'max_output_tokens' ? 'length' : 'incomplete';
  }
  if (response.status === 'completed') return 'stop';
  return typeof response.status === 'string' ? response.status : undefined;
}

export function responsesUsage(raw: unknown): CallUsage | undefined {
  if (!isObject(raw)) return undefined;
  const usage: CallUsage = {};
  if (isNumber(raw.input_tokens)) usage.prompt_tokens = raw.input_tokens;
  if (isNumber(raw.output_tokens)) usage.completion_tokens = raw.output_tokens;
  if (isNumber(raw.total_tokens)) usage.total_tokens = raw.total_tokens;
  if (isNumber(raw.credits)) usage.credits = raw.credits;
  const details = isObject(raw.input_tokens_details) ? raw.input_tokens_details : {};
  if (isNumber(details.cached_tokens)) usage.cache_read_input_tokens = details.cached_tokens;
  if (isNumber(details.cache_write_tokens) && details.cache_write_tokens !== 0)
    usage.cache_creation_input_tokens = details.cache_write_tokens;
  const write = isObject(details.cache_write_tokens_details) ? details.cache_write_tokens_details : {};
  if (isNumber(write.ttl_12h_tokens) && write.ttl_12h_tokens !== 0)
    usage.cache_creation_12h_input_tokens = write.ttl_12h_tokens;
  return usage;
}

const isCallItem = (item: JsonObject) => item.type === 'function_call' || item.type === 'custom_tool_call';

export function parseResponsesBody(body: JsonObject): ResponseFields {
  const output = Array.isArray(body.output) ? body.output.filter(isObject) : [];
  const calls: ToolCall[] = [];
  let reasoning = '';
  let text = '';
  for (const item of output) {
    if (isCallItem(item) && typeof item.name === 'string' && item.name) {
      const args =
        typeof item.arguments === 'string' && item.arguments
          ? item.arguments
          : typeof item.input === 'string' && item.input
            ? item.input
            : '{}';
      calls.push({
        id: typeof item.call_id === 'string' ? item.call_id : '',
        type: 'function',
        function: { name: item.name, arguments: args },
      });
    } else if (item.type === 'reasoning') {
      for (const part of Array.isArray(item.summary) ? item.summary.filter(isObject) : [])
        if (typeof part.text === 'string') reasoning += part.text;
    } else if (item.type === 'message') {
      for (const part of Array.isArray(item.content) ? item.content.filter(isObject) : []) {
        if (part.type === 'output_text' && typeof part.text === 'string') text += part.text;
      }
    }
  }
  if (!text && typeof body.output_text === 'string') text = body.output_text;
  const out: ResponseFields = { content: text || null };
  if (calls.length) out.tool_calls = calls;
  if (reasoning) out.reasoning = reasoning;
  const finish = responsesFinishReason(body, calls.length > 0);
  if (finish !== undefined) out.finish_reason = finish;
  const usage = responsesUsage(body.usage);
  if (usage) out.usage = usage;
  return out;
}

interface Slot {
  id: string;
  name: string;
  args: string;
}

export function parseResponsesStream(onDelta?: (delta: StreamDelta) => void): StreamParser {
  let text = '';
  let reasoning = '';
  let credits: number | undefined;
  let final: JsonObject | undefined;
  let completed = false;
  const slots = new Map<number, Slot>();
  const finished = new Map<number, JsonObject>();

  const slotAt = (index: number): Slot => {
    let slot = slots.get(index);
    if (!slot) {
      slot = { id: '', name: '', args: '' };
      slots.set(index, slot);
    }
    return slot;
  };
  const toolDelta = (index: number, slot: Slot) => {
    if (slot.name) onDelta?.({ tool: { index, id: slot.id, name: slot.name, argsSoFar: slot.args } });
  };
  const nextFree = (map: Map<number, unknown>) => {
    let i = 0;
    while (map.has(i)) i += 1;
    return i;
  };

  const feed = (data: string): boolean => {
    const trimmed = data.trim();
    if (!trimmed) return !completed;
    if (trimmed === '[DONE]') return false;
    let event: unknown;
    try {
      event = JSON.parse(trimmed);
    } catch {
      return !completed;
    }
    if (!isObject(event)) return !completed;
    const outputIndex = isNumber(event.output_index) ? event.output_index : undefined;
    switch (event.type) {
      case 'response.output_text.delta':
        if (typeof event.delta === 'string') {
          text += event.delta;
          onDelta?.({ text: event.delta });
        }
        break;
      case 'response.reasoning_summary_text.delta':
        if (typeof event.delta === 'string') {
          reasoning += event.delta;
          onDelta?.({ reasoning: event.delta });
        }
        break;
      case 'response.reasoning_summary_part.added':
        if (reasoning) {
          reasoning += '\n\n';
          onDelta?.({ reasoning: '\n\n' });
        }
        break;
      case 'response.output_item.added':
      case 'response.output_item.done': {
        const item = isObject(event.item) ? event.item : undefined;
        if (!item) break;
        if (event.type === 'response.output_item.done') finished.set(outputIndex ?? nextFree(finished), item);
        if (isCallItem(item)) {
          const index = outputIndex ?? slots.size;
          const slot = slotAt(index);
          if (typeof item.call_id === 'string') slot.id = item.call_id;
          if (typeof item.name === 'string') slot.name = item.name;
          const args =
            typeof item.arguments === 'string'
              ? item.arguments
              : typeof item.input === 'string'
                ? item.input
                : undefined;
          if (args !== undefined) slot.args = args;
          toolDelta(index, slot);
        }
        break;
      }
      case 'response.function_call_arguments.delta': {
        const index = outputIndex ?? 0;
        const slot = slotAt(index);
        if (typeof event.delta === 'string') slot.args += event.delta;
        toolDelta(index, slot);
        break;
      }
      case 'response.function_call_arguments.done': {
        const index = outputIndex ?? 0;
        const slot = slotAt(index);
        if (typeof event.arguments === 'string') slot.args = event.arguments;
        toolDelta(index, slot);
        break;
      }
      case 'zentaro_credits':
        if (isObject(event.usage) && isNumber(event.usage.credits)) credits = event.usage.credits;
        break;
      case 'error':
      case 'response.error': {
        const detail =
          isObject(event.error) && typeof event.error.message === 'string' ? event.error.message : 'unknown error';
        throw new ModelStreamError(`Responses stream error: ${detail}`);
      }
      case 'response.failed': {
        const response = isObject(event.response) ? event.response : {};
        const detail =
          isObject(response.error) && typeof response.error.message === 'string'
            ? response.error.message
            : isObject(event.error) && typeof event.error.message === 'string'
              ? event.error.message
              : 'unknown error';
        throw new ModelStreamError(`Responses stream failed: ${detail}`);
      }
      case 'response.completed':
      case 'response.incomplete':
        final = isObject(event.response) ? event.response : {};
        completed = true;
        return false;
      default:
        break;
    }
    return true;
  };

  const result = (): ResponseFields => {
    const streamedCalls = slotsToCalls(slots);
    if (final) {
      const output =
        Array.isArray(final.output) && final.output.length
          ? final.output
          : [...finished.entries()].sort((a, b) => a[0] - b[0]).map(([, item]) => item);
      const body = parseResponsesBody({ ...final, output });
      const calls = body.tool_calls ?? (streamedCalls.length ? streamedCalls : undefined);
      const out: ResponseFields = { content: body.content ?? (text || null) };
      if (calls) out.tool_calls = calls;
      const thought = body.reasoning ?? (reasoning || undefined);
      if (thought) out.reasoning = thought;
      const finish = responsesFinishReason(final, Boolean(calls));
      if (finish !== undefined) out.finish_reason = finish;
      const usage = credits !== undefined ? { ...(body.usage ?? {}), credits } : body.usage;
      if (usage) out.usage = usage;
      return out;
    }
    if (!text.trim() && streamedCalls.length === 0) {
      throw new ModelStreamError(
        'The Responses stream ended before producing a result (no text, tool call, or completion event)',
      );
    }
    const out: ResponseFields = { content: text || null };
    if (streamedCalls.length) {
      out.tool_calls = streamedCalls;
      out.finish_reason = 'tool_calls';
    }
    if (reasoning) out.reasoning = reasoning;
    if (credits !== undefined) out.usage = { credits };
    return out;
  };

  return { feed, result };
}
