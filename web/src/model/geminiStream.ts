import { ModelStreamError } from './errors';
import {
  isNumber,
  isObject,
  type CallUsage,
  type JsonObject,
  type ResponseFields,
  type StreamDelta,
  type StreamParser,
  type ToolCall,
} from './types';

/** Reading of Gemini generate-content answers, streamed and whole. */

const FILTER_REASONS = new Set(['SAFETY', 'RECITATION', 'BLOCKLIST', 'PROHIBITED_CONTENT', 'SPII', 'IMAGE_SAFETY']);
let generatedCallCounter = 0;

export function geminiFinishReason(reason: string | undefined, hasCalls: boolean): string | undefined {
  if (hasCalls) return 'tool_calls';
  if (reason === undefined) return undefined;
  if (reason === 'STOP') return 'stop';
  if (reason === 'MAX_TOKENS') return 'length';
  if (FILTER_REASONS.has(reason)) return 'content_filter';
  return reason.toLowerCase();
}

export function geminiUsage(metadata: JsonObject | undefined, credits: number | undefined): CallUsage | undefined {
  if (!metadata && credits === undefined) return undefined;
  const usage: CallUsage = {};
  const m = metadata ?? {};
  if (isNumber(m.promptTokenCount)) usage.prompt_tokens = m.promptTokenCount;
  if (isNumber(m.candidatesTokenCount) || isNumber(m.thoughtsTokenCount)) {
    usage.completion_tokens =
      (isNumber(m.candidatesTokenCount) ? m.candidatesTokenCount : 0) +
      (isNumber(m.thoughtsTokenCount) ? m.thoughtsTokenCount : 0);
  }
  if (isNumber(m.totalTokenCount)) usage.total_tokens = m.totalTokenCount;
  if (isNumber(m.cachedContentTokenCount)) usage.cache_read_input_tokens = m.cachedContentTokenCount;
  if (credits !== undefined) usage.credits = credits;
  return usage;
}

interface Gathered {
  text: string;
  reasoning: string;
  calls: ToolCall[];
  finishReason?: string;
  finishMessage?: string;
}

function readCandidate(candidate: JsonObject, into: Gathered, onDelta?: (delta: StreamDelta) => void): void {
  if (typeof candidate.finishReason === 'string') into.finishReason = candidate.finishReason;
  if (typeof candidate.finishMessage === 'string') into.finishMessage = candidate.finishMessage;
  const parts = isObject(candidate.content) && Array.isArray(candidate.content.parts) ? candidate.content.parts : [];
  for (const part of parts) {
    if (!isObject(part)) continue;
    const call = part.functionCall;
    if (isObject(call) && typeof call.name === 'string' && call.name) {
      generatedCallCounter += 1;
      const id =
        typeof call.id === 'string' && call.id
          ? call.id
          : `gemini-call-${Date.now().toString(36)}-${generatedCallCounter}`;
      into.calls.push({
        id,
        type: 'function',
        function: { name: call.name, arguments: JSON.stringify(call.args ?? {}) },
      });
    } else if (typeof part.text === 'string' && part.text) {
      if (part.thought === true) {
        into.reasoning += part.text;
        onDelta?.({ reasoning: part.text });
      } else {
        into.text += part.text;
        onDelta?.({ text: part.text });
      }
    }
  }
}

function malformed(g: Gathered): boolean {
  return g.finishReason === 'MALFORMED_FUNCTION_CALL' && !g.text && g.calls.length === 0;
}

function malformedError(g: Gathered): ModelStreamError {
  return new ModelStreamError(
    `Gemini returned a malformed tool call (MALFORMED_FUNCTION_CALL): ${g.finishMessage || g.finishReason}`,
  );
}

function fields(g: Gathered, finish: string | undefined, usage: CallUsage | undefined): ResponseFields {
  const out: ResponseFields = { content: g.text || null };
  if (g.calls.length) out.tool_calls = g.calls;
  if (g.reasoning) out.reasoning = g.reasoning;
  if (finish !== undefined) out.finish_reason = finish;
  if (usage) out.usage = usage;
  return out;
}

export function parseGeminiStream(onDelta?: (delta: StreamDelta) => void): StreamParser {
  const g: Gathered = { text: '', reasoning: '', calls: [] };
  let metadata: JsonObject | undefined;
  let credits: number | undefined;
  let blockReason: string | undefined;

  const feed = (data: string): boolean => {
    const text = data.trim();
    if (!text || text === '[DONE]') return true;
    let chunk: unknown;
    try {
      chunk = JSON.parse(text);
    } catch {
      return true;
    }
    if (!isObject(chunk)) return true;
    if (chunk.type === 'zentaro_credits') {
      if (isObject(chunk.usage) && isNumber(chunk.usage.credits)) credits = chunk.usage.credits;
      return true;
    }
    if (isObject(chunk.error) && typeof chunk.error.message === 'string')
      throw new ModelStreamError(`Gemini stream error: ${chunk.error.message}`);
    if (isObject(chunk.promptFeedback) && typeof chunk.promptFeedback.blockReason === 'string')
      blockReason = chunk.promptFeedback.blockReason;
    if (isObject(chunk.usageMetadata)) metadata = { ...(metadata ?? {}), ...chunk.usageMetadata };
    const candidate = Array.isArray(chunk.candidates) ? chunk.candidates[0] : undefined;
    if (isObject(candidate)) readCandidate(candidate, g, onDelta);
    return true;
  };

  const result = (): ResponseFields => {
    if (!g.text && g.calls.length === 0) {
      if (blockReason) throw new Error(`Gemini refused this request (${blockReason})`);
      if (g.finishReason === undefined) {
        throw new ModelStreamError(
          'The Gemini stream ended before producing a result (thinking only: no text, tool call, or finish marker)',
        );
      }
    }
    if (malformed(g)) throw malformedError(g);
    const finish = blockReason ? 'content_filter' : geminiFinishReason(g.finishReason, g.calls.length > 0);
    return fields(g, finish, geminiUsage(metadata, credits));
  };

  return { feed, result };
}

export function parseGeminiBody(body: JsonObject): ResponseFields {
  const g: Gathered = { text: '', reasoning: '', calls: [] };
  const candidate = Array.isArray(body.candidates) ? body.candidates[0] : undefined;
  if (!isObject(candidate)) {
    const feedback = isObject(body.promptFeedback) ? body.promptFeedback : {};
    if (typeof feedback.blockReason === 'string') {
      const extra =
        typeof feedback.blockReasonMessage === 'string' && feedback.blockReasonMessage
          ? ` ${feedback.blockReasonMessage}`
          : '';
      throw new Error(`Gemini refused this request (${feedback.blockReason})${extra}`);
    }
  } else {
    readCandidate(candidate, g);
  }
  if (malformed(g)) throw malformedError(g);
  const credits = isObject(body.usage) && isNumber(body.usage.credits) ? body.usage.credits : undefined;
  return fields(
    g,
    geminiFinishReason(g.finishReason, g.calls.length > 0),
    geminiUsage(isObject(body.usageMetadata) ? body.usageMetadata : undefined, credits),
  );
}
