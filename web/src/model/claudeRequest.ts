import { toClaudeImageBlocks } from './images';
import {
  isNumber,
  isObject,
  type CallUsage,
  type ChatMessage,
  type JsonObject,
  type ResponseFields,
  type ThinkingShape,
  type ToolCall,
  type ToolSchema,
} from './types';

/** The Anthropic Messages request body and the reading of a non-streamed Anthropic message. */

export const CLAUDE_DEFAULT_MAX_TOKENS = 32000;
const THINKING_FIGURES: Record<string, number> = { low: 2048, medium: 8192, high: 16384 };

export function claudeCacheControl(ttl: string | undefined): JsonObject {
  return ttl === '1h' ? { type: 'ephemeral', ttl: '1h' } : { type: 'ephemeral' };
}

export function thinkingBudget(effort: string, maxTokens: number): number {
  const figure = THINKING_FIGURES[effort] ?? (THINKING_FIGURES.medium as number);
  return Math.max(1024, Math.min(figure, Math.floor(maxTokens / 2), maxTokens - 1024));
}

export function claudeMaxTokens(ceiling: number | undefined): number {
  return ceiling !== undefined && ceiling >= 1024 ? ceiling : CLAUDE_DEFAULT_MAX_TOKENS;
}

export interface ClaudeRequestInput {
  model: string;
  messages: ChatMessage[];
  tools?: ToolSchema[];
  temperature?: number;
  maxTokens?: number;
  maxOutputCeiling?: number;
  stream: boolean;
  systemStaticLength?: number;
  thinkingEffort?: string;
  thinkingShape?: ThinkingShape | string;
  cacheTtl?: string;
}

/** Tool arguments as an object; anything that is not a JSON object becomes {}. */
export function parseToolArguments(text: string | undefined): JsonObject {
  try {
    const value: unknown = JSON.parse(text && text.trim() ? text : '{}');
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

interface ClaudeMessage {
  role: 'user' | 'assistant';
  content: JsonObject[];
}

function claudeMessages(messages: ChatMessage[]): { system: string[]; messages: ClaudeMessage[] } {
  const system: string[] = [];
  const out: ClaudeMessage[] = [];
  const add = (role: 'user' | 'assistant', blocks: JsonObject[]) => {
    if (blocks.length === 0) return;
    const last = out[out.length - 1];
    if (last && last.role === role) last.content.push(...blocks);
    else out.push({ role, content: blocks });
  };
  for (const message of messages) {
    const text = message.content ?? '';
    if (message.role === 'system') {
      if (text.trim()) system.push(text.trim());
      continue;
    }
    const images = toClaudeImageBlocks(message.images ?? []);
    if (message.role === 'tool') {
      const content = images.length ? [{ type: 'text', text }, ...images] : text;
      add('user', [{ type: 'tool_result', tool_use_id: message.tool_call_id ?? '', content }]);
      continue;
    }
    const blocks: JsonObject[] = [];
    if (text.trim()) blocks.push({ type: 'text', text });
    blocks.push(...images);
    for (const call of message.tool_calls ?? []) {
      blocks.push({
        type: 'tool_use',
        id: call.id,
        name: call.function.name,
        input: parseToolArguments(call.function.arguments),
      });
    }
    add(message.role === 'assistant' ? 'assistant' : 'user', blocks);
  }
  return { system, messages: out };
}

export function buildClaudeRequest(input: ClaudeRequestInput): JsonObject {
  const { system, messages } = claudeMessages(input.messages);
  let maxTokens =
    input.maxTokens !== undefined && input.maxTokens > 0 ? input.maxTokens : claudeMaxTokens(input.maxOutputCeiling);
  const body: JsonObject = { model: input.model, max_tokens: maxTokens, messages, stream: input.stream };

  const systemBlocks: JsonObject[] = [];
  if (system.length) {
    const joined = system.join('\n\n');
    const staticLength = input.systemStaticLength ?? 0;
    if (staticLength > 0 && staticLength < joined.length) {
      systemBlocks.push(
        { type: 'text', text: joined.slice(0, staticLength) },
        { type: 'text', text: joined.slice(staticLength) },
      );
    } else {
      systemBlocks.push({ type: 'text', text: joined });
    }
    body.system = systemBlocks;
  }
  const tools = (input.tools ?? []).map((tool) => ({
    name: tool.function.name,
    description: tool.function.description,
    input_schema: tool.function.parameters,
  })) as JsonObject[];
  if (tools.length) body.tools = tools;

  const mark = (block: JsonObject | undefined) => {
    if (block) block.cache_control = claudeCacheControl(input.cacheTtl ?? '5m');
  };
  mark(tools[tools.length - 1]);
  if (systemBlocks.length === 2) mark(systemBlocks[0]);
  mark(systemBlocks[systemBlocks.length - 1]);
  const lastMessage = messages[messages.length - 1];
  mark(lastMessage?.content[lastMessage.content.length - 1]);

  if (input.thinkingEffort) {
    if (input.thinkingShape === 'enabled') {
      const budget = thinkingBudget(input.thinkingEffort, maxTokens);
      maxTokens = Math.max(maxTokens, budget + 1024);
      body.max_tokens = maxTokens;
      body.thinking = { type: 'enabled', budget_tokens: budget };
    } else {
      body.thinking = { type: 'adaptive', display: 'summarized' };
      body.output_config = { effort: input.thinkingEffort };
    }
  } else if (input.temperature !== undefined) {
    body.temperature = input.temperature;
  }
  return body;
}

const CLAUDE_FINISH: Record<string, string> = {
  tool_use: 'tool_calls',
  max_tokens: 'length',
  end_turn: 'stop',
  stop_sequence: 'stop',
};

function claudeUsage(usage: JsonObject): CallUsage {
  const num = (key: string) => (isNumber(usage[key]) ? (usage[key] as number) : 0);
  const prompt = num('input_tokens') + num('cache_read_input_tokens') + num('cache_creation_input_tokens');
  const completion = num('output_tokens');
  const out: CallUsage = { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
  if (isNumber(usage.credits)) out.credits = usage.credits;
  if (isNumber(usage.cache_read_input_tokens)) out.cache_read_input_tokens = usage.cache_read_input_tokens;
  if (isNumber(usage.cache_creation_input_tokens)) out.cache_creation_input_tokens = usage.cache_creation_input_tokens;
  const creation = isObject(usage.cache_creation) ? usage.cache_creation : {};
  if (isNumber(creation.ephemeral_5m_input_tokens) && creation.ephemeral_5m_input_tokens !== 0)
    out.cache_creation_5m_input_tokens = creation.ephemeral_5m_input_tokens;
  if (isNumber(creation.ephemeral_1h_input_tokens) && creation.ephemeral_1h_input_tokens !== 0)
    out.cache_creation_1h_input_tokens = creation.ephemeral_1h_input_tokens;
  return out;
}

/** A non-streamed Anthropic message as the transport's answer. */
export function fromClaudeMessage(message: JsonObject): ResponseFields {
  const blocks = Array.isArray(message.content) ? (message.content as unknown[]).filter(isObject) : [];
  const texts = blocks.filter((b) => b.type === 'text').map((b) => String(b.text ?? ''));
  const thoughts = blocks.filter((b) => b.type === 'thinking').map((b) => String(b.thinking ?? ''));
  const calls: ToolCall[] = blocks
    .filter((b) => b.type === 'tool_use')
    .map((b) => ({
      id: String(b.id ?? ''),
      type: 'function',
      function: { name: String(b.name ?? ''), arguments: b.input === undefined ? '{}' : JSON.stringify(b.input) },
    }));
  const out: ResponseFields = { content: texts.length ? texts.join('') : null };
  if (calls.length) out.tool_calls = calls;
  const stop = typeof message.stop_reason === 'string' ? message.stop_reason : undefined;
  if (stop !== undefined) out.finish_reason = CLAUDE_FINISH[stop] ?? stop;
  if (thoughts.length) out.reasoning = thoughts.join('');
  if (isObject(message.usage)) out.usage = claudeUsage(message.usage);
  return out;
}

export const parseClaudeBody = fromClaudeMessage;
