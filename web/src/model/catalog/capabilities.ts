import { capabilityForFormat, type FormatCapability, type ModelCapability } from '../capability';
import { type WireFormat } from '../types';

const TEXT_KEYS = [
  'status',
  'formats',
  'preferred_format',
  'reasoning_style',
  'max_tokens_param',
  'context_window_source',
  'max_output_source',
] as const;
const TRI_KEYS = [
  'stream',
  'stream_usage',
  'temperature',
  'top_p',
  'penalties',
  'stop',
  'system_prompt',
  'tools',
  'vision',
  'json_mode',
  'reasoning',
  'reasoning_param',
] as const;
const NUMBER_KEYS = ['context_window', 'max_output_tokens'] as const;
const FORMAT_TEXT_KEYS = [
  'status',
  'reasoning_style',
  'reasoning_shape',
  'max_tokens_param',
  'max_output_check',
] as const;
const FORMAT_NUMBER_KEYS = ['max_output_tokens'] as const;

function sorted<T extends Record<string, unknown>>(record: T): T {
  return Object.fromEntries(
    Object.keys(record)
      .sort()
      .map((k) => [k, record[k]]),
  ) as T;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const tri = (v: unknown) => (v === 1 || v === -1 ? v : 0);
const numberOr0 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function canonicalFormat(entry: Record<string, unknown>): FormatCapability {
  const out: Record<string, unknown> = {};
  for (const k of FORMAT_TEXT_KEYS) out[k] = text(entry[k]);
  for (const k of TRI_KEYS) out[k] = tri(entry[k]);
  for (const k of FORMAT_NUMBER_KEYS) out[k] = numberOr0(entry[k]);
  return sorted(out) as FormatCapability;
}

/**
 * Every key present, sorted, with empty text / 0 for what is missing, so equal capabilities compare
 * equal as JSON.
 */
export function canonicalCapability(cap: unknown): ModelCapability {
  const source = (cap && typeof cap === 'object' ? cap : {}) as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const k of TEXT_KEYS) out[k] = text(source[k]);
  for (const k of TRI_KEYS) out[k] = tri(source[k]);
  for (const k of NUMBER_KEYS) out[k] = numberOr0(source[k]);
  const byFormat: Record<string, FormatCapability> = {};
  const given =
    source.by_format && typeof source.by_format === 'object' ? (source.by_format as Record<string, unknown>) : {};
  for (const format of Object.keys(given).sort()) {
    const entry = given[format];
    if (entry && typeof entry === 'object') byFormat[format] = canonicalFormat(entry as Record<string, unknown>);
  }
  out.by_format = byFormat;
  return sorted(out) as ModelCapability;
}

function entryOf(cap: ModelCapability | undefined, format: WireFormat): ModelCapability {
  return cap ? capabilityForFormat(cap, format) : {};
}

/** Tools work on the OpenAI-compatible format. */
export function supportsTools(cap: ModelCapability | undefined): boolean {
  return entryOf(cap, 'openai').tools === 1;
}

export function reasoningAdjustable(cap: ModelCapability | undefined, format: WireFormat): boolean {
  const entry = entryOf(cap, format);
  return entry.reasoning_param === 1 && entry.reasoning !== -1;
}

export function claudeThinkingVisible(cap: ModelCapability | undefined): boolean {
  const entry = entryOf(cap, 'claude');
  return (
    entry.reasoning === 1 &&
    entry.reasoning_param === 1 &&
    (entry.reasoning_style === 'thinking_block' || entry.reasoning_style === 'thinking_redacted')
  );
}

/** The effort actually sent for a setting on a format; nothing means "send no effort". */
export function effortForFormat(
  setting: string | undefined,
  cap: ModelCapability | undefined,
  format: WireFormat,
): string | undefined {
  if (!setting) return undefined;
  switch (format) {
    case 'claude':
      if (setting === 'none') return undefined;
      return claudeThinkingVisible(cap) ? setting : undefined;
    case 'responses':
    case 'gemini':
      if (setting === 'none') return 'none';
      return reasoningAdjustable(cap, format) ? setting : undefined;
    default:
      if (setting === 'none') return undefined;
      return reasoningAdjustable(cap, format) && entryOf(cap, format).reasoning === 1 ? setting : undefined;
  }
}

/** "off" means none; a chosen value stays; else medium when the model takes an effort at all. */
export function defaultEffort(
  setting: string | undefined,
  cap: ModelCapability | undefined,
  format: WireFormat = 'openai',
): string | undefined {
  if (setting === 'off') return 'none';
  if (setting) return setting;
  return reasoningAdjustable(cap, format) ? 'medium' : undefined;
}
