import { fromClaudeMessage } from './claudeRequest';
import { ModelStreamError } from './errors';
import { isNumber, isObject, type JsonObject, type StreamDelta, type StreamParser } from './types';

interface Block {
  type: string;
  text: string;
  id: string;
  name: string;
  json: string;
}

const CACHE_KEYS = ['input_tokens', 'cache_read_input_tokens', 'cache_creation_input_tokens'] as const;

/** Reads an Anthropic Messages event stream back into one message. */
export function parseClaudeStream(onDelta?: (delta: StreamDelta) => void): StreamParser {
  const blocks = new Map<number, Block>();
  let stopReason: string | undefined;
  const usage: JsonObject = {};
  let done = false;

  const blockAt = (index: number): Block => {
    let block = blocks.get(index);
    if (!block) {
      block = { type: 'text', text: '', id: '', name: '', json: '' };
      blocks.set(index, block);
    }
    return block;
  };
  const toolDelta = (index: number, block: Block) =>
    onDelta?.({ tool: { index, id: block.id, name: block.name, argsSoFar: block.json } });

  const feed = (data: string): boolean => {
    const text = data.trim();
    let event: unknown;
    try {
      event = text ? JSON.parse(text) : undefined;
    } catch {
      event = undefined;
    }
    if (!isObject(event)) return !done;
    switch (event.type) {
      case 'message_start': {
        const startUsage = isObject(event.message) && isObject(event.message.usage) ? event.message.usage : {};
        for (const key of CACHE_KEYS) if (isNumber(startUsage[key])) usage[key] = startUsage[key];
        if (startUsage.cache_creation !== undefined) usage.cache_creation = startUsage.cache_creation;
        break;
      }
      case 'content_block_start': {
        const index = isNumber(event.index) ? event.index : 0;
        const cb = isObject(event.content_block) ? event.content_block : {};
        const block: Block = {
          type: typeof cb.type === 'string' ? cb.type : 'text',
          text: '',
          id: typeof cb.id === 'string' ? cb.id : '',
          name: typeof cb.name === 'string' ? cb.name : '',
          json: '',
        };
        blocks.set(index, block);
        if (block.type === 'tool_use' && block.name) toolDelta(index, block);
        break;
      }
      case 'content_block_delta': {
        if (!isObject(event.delta)) break;
        const index = isNumber(event.index) ? event.index : 0;
        const block = blockAt(index);
        const delta = event.delta;
        if (typeof delta.text === 'string') {
          block.text += delta.text;
          onDelta?.({ text: delta.text });
        } else if (typeof delta.thinking === 'string') {
          block.text += delta.thinking;
          onDelta?.({ reasoning: delta.thinking });
        } else if (typeof delta.partial_json === 'string') {
          block.json += delta.partial_json;
          if (block.name) toolDelta(index, block);
        }
        break;
      }
      case 'message_delta': {
        if (isObject(event.delta) && typeof event.delta.stop_reason === 'string') stopReason = event.delta.stop_reason;
        const u = isObject(event.usage) ? event.usage : {};
        if (isNumber(u.output_tokens)) usage.output_tokens = u.output_tokens;
        const reportsCache =
          (isNumber(u.cache_read_input_tokens) && u.cache_read_input_tokens > 0) ||
          (isNumber(u.cache_creation_input_tokens) && u.cache_creation_input_tokens > 0);
        for (const key of CACHE_KEYS) {
          if (reportsCache) usage[key] = isNumber(u[key]) ? u[key] : 0;
          else if (isNumber(u[key]) && (!isNumber(usage[key]) || (u[key] as number) > (usage[key] as number)))
            usage[key] = u[key];
        }
        if (u.cache_creation !== undefined && usage.cache_creation === undefined)
          usage.cache_creation = u.cache_creation;
        break;
      }
      case 'zentaro_credits':
        if (isObject(event.usage) && isNumber(event.usage.credits)) usage.credits = event.usage.credits;
        break;
      case 'error': {
        const detail =
          isObject(event.error) && typeof event.error.message === 'string' ? event.error.message : 'unknown error';
        throw new ModelStreamError(`Claude native stream error: ${detail}`);
      }
      case 'message_stop':
        done = true;
        return false;
      default:
        break;
    }
    return true;
  };

  const result = () => {
    const ordered = [...blocks.entries()].sort((a, b) => a[0] - b[0]).map(([, block]) => block);
    const counts = ordered.some(
      (b) => (b.type === 'tool_use' && b.name) || (b.type !== 'thinking' && b.type !== 'tool_use' && b.text.trim()),
    );
    if (!done && stopReason === undefined && !counts) {
      throw new ModelStreamError(
        'The Claude native stream ended before producing a result (no text, tool call, or stop event)',
      );
    }
    const content: JsonObject[] = [];
    for (const block of ordered) {
      if (block.type === 'thinking') {
        if (block.text) content.push({ type: 'thinking', thinking: block.text });
      } else if (block.type === 'tool_use') {
        if (!block.name) continue;
        let input: unknown = {};
        try {
          input = JSON.parse(block.json);
        } catch {
          input = {};
        }
        content.push({ type: 'tool_use', id: block.id, name: block.name, input: isObject(input) ? input : {} });
      } else if (block.text) {
        content.push({ type: 'text', text: block.text });
      }
    }
    const message: JsonObject = { content };
    if (stopReason !== undefined) message.stop_reason = stopReason;
    if (Object.keys(usage).length) message.usage = usage;
    return fromClaudeMessage(message);
  };

  return { feed, result };
}
