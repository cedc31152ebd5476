import { WIRE_FORMATS, type WireFormat } from './types';

/** 1 supported, -1 not supported, 0 unknown. */
export type TriState = 1 | 0 | -1;

export interface FormatCapability {
  status?: string;
  reasoning_style?: string;
  reasoning_shape?: string;
  max_tokens_param?: string;
  max_output_check?: string;
  stream?: TriState;
  stream_usage?: TriState;
  temperature?: TriState;
  top_p?: TriState;
  penalties?: TriState;
  stop?: TriState;
  system_prompt?: TriState;
  tools?: TriState;
  vision?: TriState;
  json_mode?: TriState;
  reasoning?: TriState;
  reasoning_param?: TriState;
  max_output_tokens?: number;
}

export interface ModelCapability extends Omit<FormatCapability, 'reasoning_shape' | 'max_output_check'> {
  formats?: string;
  preferred_format?: string;
  context_window?: number;
  context_window_source?: string;
  max_output_source?: string;
  by_format?: Partial<Record<WireFormat, FormatCapability>>;
}

export interface RequestFormatChoice {
  format: WireFormat;
  requested: string;
  downgraded: boolean;
}

const CAPABILITY_ORDER: readonly WireFormat[] = ['claude', 'gemini', 'responses', 'openai'];

/**
 * An explicit request (not empty, not "auto") wins; else the model's preferred format; else the
 * first of claude, gemini, responses, openai that the model lists. Unknown names fall back to openai.
 */
export function resolveRequestFormat(
  requested: string | undefined | null,
  cap: ModelCapability | undefined | null,
): RequestFormatChoice {
  const asked = (requested ?? '').trim().toLowerCase();
  let chosen: string;
  let original: string;
  if (asked && asked !== 'auto') {
    chosen = asked;
    original = (requested ?? '').trim();
  } else if (cap?.preferred_format) {
    original = cap.preferred_format.trim();
    chosen = original.toLowerCase();
  } else {
    const listed = new Set((cap?.formats ?? '').split(',').map((f) => f.trim().toLowerCase()));
    chosen = CAPABILITY_ORDER.find((f) => listed.has(f)) ?? 'openai';
    original = chosen;
  }
  if ((WIRE_FORMATS as readonly string[]).includes(chosen))
    return { format: chosen as WireFormat, requested: chosen, downgraded: false };
  return { format: 'openai', requested: original, downgraded: true };
}

/** The note shown when a requested format is not one this runtime speaks. */
export function formatDowngradeNote(choice: RequestFormatChoice): string | undefined {
  if (!choice.downgraded) return undefined;
  return `${choice.requested} was selected, but the local runtime has no such channel; using ${choice.format} instead`;
}

/** The record with the format's own entry laid over it. */
export function capabilityForFormat(cap: ModelCapability, format: WireFormat): ModelCapability {
  const entry = cap.by_format?.[format];
  if (!entry) return cap;
  const merged: ModelCapability = { ...cap, ...(entry as ModelCapability) };
  merged.formats = cap.formats;
  merged.preferred_format = cap.preferred_format;
  merged.by_format = cap.by_format;
  return merged;
}

/** True when the chosen format's capability says tools are not supported. */
export function toolsUnsupported(cap: ModelCapability | undefined | null, format: WireFormat): boolean {
  if (!cap) return false;
  return capabilityForFormat(cap, format).tools === -1;
}
