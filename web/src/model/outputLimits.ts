import type { ModelCapability } from './capability';
import type { MaxTokensParam } from './types';

/** The output limit of a model call, and the reading of upstream complaints about it. */

export const DEFAULT_OUTPUT_LIMIT = 32000;
export const MIN_FITTED_OUTPUT = 4096;
const MIN_CEILING = 256;

export type MaxOutputSource = 'user' | 'probed' | 'verified' | 'official' | 'family' | 'stored' | 'default';

export interface MaxOutputChoice {
  value?: number;
  ceiling: number;
  source: MaxOutputSource;
  fitted: boolean;
}

export function requiresExplicitMaxTokens(transport: string, model: string): boolean {
  if (transport === 'claude') return true;
  const segments = model.split('/');
  const last = (segments[segments.length - 1] ?? '').toLowerCase();
  return last.startsWith('claude') || last.startsWith('doubao');
}

export function outputRoom(window: number, input: number): number {
  return Math.floor(window - input - Math.max(2048, Math.ceil(window * 0.02)));
}

export function maxTokensParamOf(cap: ModelCapability | undefined | null): MaxTokensParam {
  const value = cap?.by_format?.openai?.max_tokens_param || cap?.max_tokens_param;
  return value === 'max_completion_tokens' || value === 'none' ? value : 'max_tokens';
}

const KNOWN_SOURCES = new Set(['probed', 'verified', 'official', 'family', 'stored']);
const TRUSTED_SOURCES = new Set(['probed', 'verified', 'official', 'stored']);

export interface MaxOutputInput {
  transport: string;
  model: string;
  cap?: ModelCapability | null;
  requested?: number;
  window?: number;
  inputTokens?: number;
}

export function resolveMaxOutput(input: MaxOutputInput): MaxOutputChoice {
  const format = input.cap?.by_format?.[input.transport as keyof NonNullable<ModelCapability['by_format']>];
  const explicit = requiresExplicitMaxTokens(input.transport, input.model);
  let ceiling = 0;
  let source: MaxOutputSource = 'default';
  if (format?.max_output_check === 'enforced' && (format.max_output_tokens ?? 0) > 0) {
    ceiling = format.max_output_tokens as number;
    source = 'probed';
  } else if ((input.cap?.max_output_tokens ?? 0) > 1) {
    ceiling = input.cap?.max_output_tokens as number;
    const stored = input.cap?.max_output_source ?? '';
    source = KNOWN_SOURCES.has(stored) ? (stored as MaxOutputSource) : 'stored';
  }
  const rejected = format?.max_output_check === 'registry_rejected' && source !== 'probed';
  const usable = ceiling > 0 && !rejected;
  let value: number | undefined;
  if (input.requested !== undefined && input.requested > 0) {
    value = usable ? Math.min(input.requested, ceiling) : input.requested;
    source = 'user';
  } else if (usable && (explicit || TRUSTED_SOURCES.has(source))) {
    value = ceiling;
  } else if (explicit) {
    value = ceiling > 0 ? Math.min(ceiling, DEFAULT_OUTPUT_LIMIT) : DEFAULT_OUTPUT_LIMIT;
    source = 'default';
  } else if (ceiling === 0) {
    source = 'default';
  }
  let fitted = false;
  if (value !== undefined && (input.window ?? 0) > 0 && (input.inputTokens ?? 0) > 0) {
    const room = outputRoom(input.window as number, input.inputTokens as number);
    if (room < value) {
      value = Math.max(room, MIN_FITTED_OUTPUT);
      fitted = true;
    }
  }
  const choice: MaxOutputChoice = { ceiling, source, fitted };
  if (value !== undefined) choice.value = value;
  return choice;
}

export type OutputLimitRepair =
  | { kind: 'ceiling'; limit: number }
  | { kind: 'param'; use: 'max_tokens' | 'max_completion_tokens' }
  | { kind: 'window'; window: number; room: number };

const CEILING_PATTERNS: { pattern: RegExp; exclusive?: boolean }[] = [
  { pattern: /max_tokens:\s*\d+\s*>\s*(\d+)/i },
  { pattern: /supports at most\s*(\d+)\s*(?:completion|output)?\s*tokens/i },
  { pattern: /限制数值范围\s*\[\s*\d+\s*,\s*(\d+)\s*\]/ },
  { pattern: /expected a value\s*<=\s*(\d+)/i },
  { pattern: /range of max_tokens should be\s*\[\s*\d+\s*,\s*(\d+)\s*\]/i },
  { pattern: /valid range of max_tokens is\s*\[\s*\d+\s*,\s*(\d+)\s*\]/i },
  { pattern: /does not support max tokens\s*>\s*(\d+)/i },
  { pattern: /supported range is from\s*\d+\s*\(inclusive\)\s*to\s*(\d+)\s*\(exclusive\)/i, exclusive: true },
];
const PARAM_PATTERN =
  /'(max_tokens|max_completion_tokens)' is not supported[^]*?use '(max_completion_tokens|max_tokens)'/i;
const WINDOW_PATTERNS: { pattern: RegExp; windowGroup: 1 | 2 }[] = [
  { pattern: /maximum context length is\s*(\d+)\s*tokens[^]*?\((\d+)\s*in the messages/i, windowGroup: 1 },
  {
    pattern: /maximum context length is\s*(\d+)\s*tokens\s*and your request has\s*(\d+)\s*input tokens/i,
    windowGroup: 1,
  },
  { pattern: /exceed context limit:\s*(\d+)\s*\+\s*\d+\s*>\s*(\d+)/i, windowGroup: 2 },
];

export function parseOutputLimitError(message: string, current: number | undefined): OutputLimitRepair | undefined {
  const text = message
    .replace(/\\u003c/gi, '<')
    .replace(/\\u003e/gi, '>')
    .replace(/\\u0026/gi, '&');
  for (const { pattern, exclusive } of CEILING_PATTERNS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const limit = Number(match[1]) - (exclusive ? 1 : 0);
    if (Number.isFinite(limit) && limit >= MIN_CEILING && (current === undefined || limit < current))
      return { kind: 'ceiling', limit };
  }
  const param = PARAM_PATTERN.exec(text);
  if (param)
    return { kind: 'param', use: (param[2] as string).toLowerCase() as 'max_tokens' | 'max_completion_tokens' };
  if (current === undefined) return undefined;
  for (const { pattern, windowGroup } of WINDOW_PATTERNS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const window = Number(match[windowGroup]);
    const inputTokens = Number(match[windowGroup === 1 ? 2 : 1]);
    if (!(window > 0) || !(inputTokens > 0) || inputTokens >= window) return undefined;
    const room = outputRoom(window, inputTokens);
    if (room < MIN_FITTED_OUTPUT || room >= current) return undefined;
    return { kind: 'window', window, room };
  }
  return undefined;
}
