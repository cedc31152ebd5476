/** The service's turn stream: server-sent events, one JSON object each, normalised into records. */
import { createParser } from 'eventsource-parser';
import { parseToolMeta, type ToolCallMeta } from '../turn';

export interface ServerSource {
  index: number;
  title: string;
  url: string;
  snippet?: string;
}

export type ServerTurnEvent =
  | { type: 'meta'; turn_id?: unknown; model?: unknown; format?: unknown; group_code?: unknown; skills?: unknown }
  | { type: 'step'; step: number; max_steps: number }
  | { type: 'thinking'; delta: string }
  | { type: 'text'; delta: string }
  | { type: 'tool_call'; step: number; id: string; name: string; args: Record<string, unknown> }
  | {
      type: 'tool_result';
      step: number;
      id: string;
      name: string;
      ok: boolean;
      ms?: number;
      error?: string;
      meta?: ToolCallMeta;
    }
  | { type: 'agent_summary'; queries: unknown[]; sources: unknown[]; steps?: unknown }
  | { type: 'usage'; usage: Record<string, unknown> }
  | { type: 'error'; code?: unknown; message?: unknown; http_status?: unknown; trace_id?: unknown }
  | { type: 'agent_unsupported'; message?: unknown }
  | { type: 'done'; finish_reason?: unknown }
  | { type: 'unknown'; event: string; data: unknown };

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const obj = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function normalizeServerEvent(event: string, data: Record<string, unknown>): ServerTurnEvent {
  switch (event) {
    case 'meta':
      return {
        type: 'meta',
        turn_id: data.turn_id,
        model: data.model,
        format: data.format,
        group_code: data.group_code,
        skills: data.skills,
      };
    case 'step':
      return { type: 'step', step: num(data.step), max_steps: num(data.max_steps) };
    case 'thinking':
    case 'text':
      return { type: event, delta: str(data.delta) };
    case 'tool_call':
      return { type: 'tool_call', step: num(data.step), id: str(data.id), name: str(data.name), args: obj(data.args) };
    case 'tool_result': {
      const out: Extract<ServerTurnEvent, { type: 'tool_result' }> = {
        type: 'tool_result',
        step: num(data.step),
        id: str(data.id),
        name: str(data.name),
        ok: data.ok === true,
      };
      if (typeof data.ms === 'number') out.ms = data.ms;
      if (typeof data.error === 'string') out.error = data.error;
      const meta = parseToolMeta(data.meta);
      if (meta) out.meta = meta;
      return out;
    }
    case 'agent_summary':
      return {
        type: 'agent_summary',
        queries: Array.isArray(data.queries) ? data.queries : [],
        sources: Array.isArray(data.sources) ? data.sources : [],
        steps: data.steps,
      };
    case 'usage':
      return { type: 'usage', usage: data };
    case 'error':
      return {
        type: 'error',
        code: data.code,
        message: data.message,
        http_status: data.http_status,
        trace_id: data.trace_id,
      };
    case 'agent_unsupported':
      return { type: 'agent_unsupported', message: data.message };
    case 'done':
      return { type: 'done', finish_reason: data.finish_reason };
    default:
      return { type: 'unknown', event, data };
  }
}

export function mapSources(list: unknown): ServerSource[] {
  if (!Array.isArray(list)) return [];
  return list
    .map((item, i) => {
      const o = obj(item);
      const source: ServerSource = {
        index: typeof o.index === 'number' ? o.index : i + 1,
        title: str(o.title),
        url: str(o.url),
      };
      if (typeof o.snippet === 'string' && o.snippet) source.snippet = o.snippet;
      return source;
    })
    .filter((s) => s.url);
}

/**
 * Reads the body until its end or until the handler answers false. Events without a name or with
 * data that is not a JSON object are dropped; decoding and network errors end reading quietly.
 */
export async function readServerEvents(
  body: ReadableStream<Uint8Array>,
  handler: (event: ServerTurnEvent) => boolean | void,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let stopped = false;
  const parser = createParser({
    onEvent(message) {
      if (stopped || !message.event) return;
      let data: unknown;
      try {
        data = JSON.parse(message.data);
      } catch {
        return;
      }
      if (!data || typeof data !== 'object' || Array.isArray(data)) return;
      if (handler(normalizeServerEvent(message.event, data as Record<string, unknown>)) === false) stopped = true;
    },
  });
  try {
    while (!stopped) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value?.length) parser.feed(decoder.decode(value, { stream: true }));
    }
    if (!stopped) {
      const tail = decoder.decode();
      if (tail) parser.feed(tail);
    }
    if (stopped) await reader.cancel().catch(() => undefined);
  } catch {
    // What arrived so far stays with the caller.
    await reader.cancel().catch(() => undefined);
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // already released
    }
  }
}
