/** Judging a final reply, spotting a stuck model, and adding up a turn's usage. */
import { splitThinking, type CallUsage as ModelCallUsage, type ChatMessage } from '../../model';
import type { CallUsage, UsageRecord } from '../turn';

export type Verdict =
  'ok' | 'text_emulated_tools' | 'truncated' | 'tool_calls_lost' | 'empty' | 'no_answer' | 'repetition';

export interface Diagnosis {
  verdict: Verdict;
  note: string;
  message?: string;
}

export interface OutputLimitChoice {
  value?: number;
  ceiling?: number;
  fitted?: boolean;
}

export function diagnoseFinish(input: {
  transport: string;
  transportNote?: string;
  finishReason?: string;
  content: string;
  reasoning?: string;
  toolsOffered: number;
  toolsCalled: number;
  offeredToolNames: string[];
  completionTokens?: number;
  outputLimit?: OutputLimitChoice;
}): Diagnosis {
  const answer = splitThinking(input.content).answer.trim();
  const thinking = input.reasoning ?? '';
  const parts = [
    input.transportNote ? `format=${input.transport} (${input.transportNote})` : `format=${input.transport}`,
  ];
  parts.push(`finish_reason=${input.finishReason ?? 'not returned'}`);
  parts.push(`tools ${input.toolsOffered} offered / ${input.toolsCalled} called this turn`);
  if (input.completionTokens !== undefined) {
    parts.push(
      `output ${input.completionTokens} tokens (text ${answer.length} chars, reasoning ${thinking.length} chars)`,
    );
  }
  const limit = input.outputLimit;
  if (limit?.value !== undefined) {
    parts.push(
      limit.fitted && limit.ceiling !== undefined
        ? `limit ${limit.value} (context remaining; model max ${limit.ceiling})`
        : `limit ${limit.value}`,
    );
  } else {
    parts.push('limit: upstream default');
  }
  const note = parts.join(' · ');
  if (input.toolsCalled === 0) {
    const faked = input.offeredToolNames.filter((name) => new RegExp(`</?${name}\\b`).test(answer));
    if (faked.length) {
      return {
        verdict: 'text_emulated_tools',
        note: `${note} · fake tags ${faked.join(', ')}`,
        message: `The model wrote its tool calls as tags in the text (${faked.join(', ')}) and never actually executed any — the upstream did not hand it the tools. What follows was made up by the model; do not treat it as real results.`,
      };
    }
  }
  if (input.finishReason === 'length') {
    let message: string;
    if (limit?.value !== undefined && limit.fitted) {
      message = `The context is almost full, so only ${limit.value} tokens were left for output this time (model max ${limit.ceiling ?? limit.value}) and it was cut off (finish_reason=length). Click Compact and continue to free up room.`;
    } else if (limit?.value !== undefined && limit.ceiling !== undefined && limit.value >= limit.ceiling) {
      message = `The model filled its maximum allowed output (${limit.value} tokens) and was cut off (finish_reason=length), so no tool call went out this turn. Click Continue to let it keep writing; if it keeps happening, the content is too large for one reply — ask it to write it in parts.`;
    } else if (limit?.value !== undefined) {
      message = `The model filled this request's output limit (${limit.value} tokens) and was cut off (finish_reason=length), so no tool call went out this turn. Click Continue to let it keep writing.`;
    } else {
      message =
        'The model output hit the length limit and was cut off (finish_reason=length), so no tool call went out this turn. Retry directly; if it keeps happening, the reasoning budget is probably eating the entire output budget.';
    }
    return { verdict: 'truncated', note, message };
  }
  if (input.finishReason === 'tool_calls' && input.toolsCalled === 0) {
    return {
      verdict: 'tool_calls_lost',
      note,
      message:
        "The upstream reported tool calls this turn, but the response has no parsable tool_calls — a relay usually dropped Claude's tool_use block. Retry or switch to another model.",
    };
  }
  if (!answer) {
    const why = `finish_reason=${input.finishReason ?? 'Unknown'}`;
    const hasReasoning = !!thinking.trim() || !!splitThinking(input.content).think.trim();
    if (!hasReasoning && input.toolsCalled === 0)
      return { verdict: 'empty', note, message: `The model returned nothing (${why}).` };
    if (input.toolsCalled > 0) {
      return {
        verdict: 'no_answer',
        note,
        message: `The model ended this turn without writing any text${hasReasoning ? ' (only its reasoning)' : ''} and without calling another tool (${why}). The results of the ${input.toolsCalled} completed tool calls are kept; press Continue to have it write the conclusion.`,
      };
    }
    return {
      verdict: 'no_answer',
      note,
      message: `The model produced only reasoning — no text and no tool calls (${why}). Continue picks the reasoning up and writes the answer. If it keeps happening, the reasoning budget is probably eating the entire output budget.`,
    };
  }
  return { verdict: 'ok', note };
}

export interface RepeatedCallReport {
  name: string;
  repeats: number;
  note: string;
}

/** Notices the same call with the same arguments giving the same result again and again. */
export class RepeatedCallDetector {
  private lastKey: string | undefined;
  private streak = 0;

  record(name: string, args: unknown, content: string): RepeatedCallReport | undefined {
    const key = `${name}|${JSON.stringify(args)}|${content.slice(0, 2000)}`;
    this.streak = key === this.lastKey ? this.streak + 1 : 1;
    this.lastKey = key;
    if (this.streak < 3) return undefined;
    return {
      name,
      repeats: this.streak,
      note: `Repeated call detected: \`${name}\` was called ${this.streak} times in a row with the same arguments, and every result was identical. This usually means the model is stuck rather than making progress, so it has paused for your decision.`,
    };
  }

  reset(): void {
    this.lastKey = undefined;
    this.streak = 0;
  }
}

const TOKEN_FIELDS = [
  'prompt_tokens',
  'completion_tokens',
  'total_tokens',
  'cache_read_input_tokens',
  'cache_creation_input_tokens',
] as const;

function add(a: number | undefined, b: number | undefined): number | undefined {
  if (a === undefined && b === undefined) return undefined;
  return (a ?? 0) + (b ?? 0);
}

/** Credits and cost add up only while every call reported them; once missing they stay missing. */
export function sumCallUsage(
  usage: UsageRecord | undefined,
  call: ModelCallUsage | undefined,
  callNumber: number,
  transport: string,
  tags: { model: string; group_code?: string; effort?: string; compaction?: boolean },
): UsageRecord {
  const prior = usage ?? {};
  const first = !usage || !usage.calls;
  const next: UsageRecord = { ...prior, usage_source: 'local', calls: callNumber };
  const entry: CallUsage = { call: callNumber, transport, ...tags };
  for (const field of TOKEN_FIELDS) {
    const sum = add(prior[field], call?.[field]);
    if (sum !== undefined) next[field] = sum;
    if (call?.[field] !== undefined) entry[field] = call[field];
  }
  const creditsKnown = typeof call?.credits === 'number' && (first || prior.credits !== undefined);
  if (creditsKnown) next.credits = (prior.credits ?? 0) + (call!.credits as number);
  else delete next.credits;
  const costKnown = typeof call?.cost_usd === 'number' && (first || prior.cost_usd !== undefined);
  if (costKnown) next.cost_usd = (prior.cost_usd ?? 0) + (call!.cost_usd as number);
  else delete next.cost_usd;
  if (call?.credits !== undefined) entry.credits = call.credits;
  if (call?.estimated) entry.estimated = true;
  if (call?.cost_usd !== undefined) entry.cost_usd = call.cost_usd;
  if (call?.billing_tier) entry.billing_tier = call.billing_tier;
  if (call?.upstream_request_id) entry.upstream_request_id = call.upstream_request_id;
  next.call_usages = [...(prior.call_usages ?? []), entry];
  return next;
}

export function addBilledUsage(
  usage: UsageRecord | undefined,
  billed: { tool: string; model?: string; credits: number; estimated?: boolean },
): UsageRecord {
  const prior = usage ?? {};
  const next: UsageRecord = { ...prior };
  const first = !prior.call_usages?.length;
  if (first || prior.credits !== undefined) next.credits = (prior.credits ?? 0) + billed.credits;
  delete next.cost_usd;
  next.call_usages = [
    ...(prior.call_usages ?? []),
    {
      call: 0,
      tool: billed.tool,
      ...(billed.model ? { model: billed.model } : {}),
      credits: billed.credits,
      ...(billed.estimated ? { estimated: true } : {}),
    },
  ];
  return next;
}

export function mergeSubagentUsage(
  usage: UsageRecord | undefined,
  sub: UsageRecord | undefined,
  subagentType: string,
): UsageRecord {
  const prior = usage ?? {};
  if (!sub) return prior;
  const next: UsageRecord = { ...prior };
  for (const field of TOKEN_FIELDS) {
    const sum = add(prior[field], sub[field]);
    if (sum !== undefined) next[field] = sum;
  }
  if (sub.credits !== undefined && (prior.credits !== undefined || !prior.call_usages?.length))
    next.credits = (prior.credits ?? 0) + sub.credits;
  else delete next.credits;
  const entries = sub.call_usages?.length
    ? sub.call_usages
    : [
        {
          prompt_tokens: sub.prompt_tokens,
          completion_tokens: sub.completion_tokens,
          total_tokens: sub.total_tokens,
          credits: sub.credits,
        } as CallUsage,
      ];
  next.call_usages = [...(prior.call_usages ?? []), ...entries.map((e) => ({ ...e, subagent: subagentType }))];
  return next;
}

const CJK = /[\u3000-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef\uac00-\ud7af]/g;

export function estimateTextTokens(text: string): number {
  const cjk = text.match(CJK)?.length ?? 0;
  return cjk + Math.ceil((text.length - cjk) / 3);
}

export function estimateTokens(messages: ChatMessage[]): number {
  let total = 0;
  for (const message of messages) {
    total += 8 + estimateTextTokens(message.content ?? '');
    for (const call of message.tool_calls ?? [])
      total += estimateTextTokens(call.function.name) + estimateTextTokens(call.function.arguments);
  }
  return total;
}

export class ContextMeter {
  lastPrompt: number | undefined;
  private sentCount = 0;

  markSent(count: number): void {
    this.sentCount = count;
  }

  observe(promptTokens: number | undefined): void {
    if (typeof promptTokens === 'number' && promptTokens > 0) this.lastPrompt = promptTokens;
  }

  level(messages: ChatMessage[]): number {
    if (this.lastPrompt === undefined) return estimateTokens(messages);
    return this.lastPrompt + estimateTokens(messages.slice(this.sentCount));
  }

  reset(): void {
    this.lastPrompt = undefined;
    this.sentCount = 0;
  }
}

const ORPHAN =
  'The request held a tool result without the tool call it answers, so the upstream refused it. Press Continue to retry once; the runtime closes such gaps before resending.';
const OVERFLOW =
  'The context is larger than this model\'s window. Earlier conversation history is kept verbatim and is never trimmed automatically: type /compact in the composer to summarize the history, then send again. If it was this turn\'s own work that grew too long, press "Compact, then continue".';

export function explainUpstreamError(message: string, isOverflow: (m: string) => boolean): string {
  if (/No tool call found for function call output/i.test(message))
    return `${ORPHAN}\n\nRaw upstream error: ${message}`;
  if (isOverflow(message)) return `${OVERFLOW}\n\nRaw upstream error: ${message}`;
  return message;
}
