/** Per-connection rate limits of the relay; "auth.ok" may override each field. */
export interface RelayLimits {
  framesPerSec: number;
  burstFrames: number;
  bytesPerSec: number;
  burstBytes: number;
  maxFrameBytes: number;
}

export const DEFAULT_RELAY_LIMITS: Readonly<RelayLimits> = Object.freeze({
  framesPerSec: 64,
  burstFrames: 256,
  bytesPerSec: 1_048_576,
  burstBytes: 4_194_304,
  maxFrameBytes: 1_048_576,
});

/** The defaults with every override that is a finite number above 0. */
export function relayLimitsFrom(overrides: unknown): RelayLimits {
  const limits: RelayLimits = { ...DEFAULT_RELAY_LIMITS };
  if (!overrides || typeof overrides !== 'object') return limits;
  const given = overrides as Record<string, unknown>;
  for (const key of Object.keys(limits) as (keyof RelayLimits)[]) {
    const value = given[key];
    if (typeof value === 'number' && Number.isFinite(value) && value > 0) limits[key] = value;
  }
  return limits;
}

export interface Pacing {
  rate: number;
  burst: number;
}

export function downloadPacing(limits: RelayLimits): Pacing {
  return { rate: limits.bytesPerSec * 0.625, burst: limits.burstBytes * 0.25 };
}

export function uploadPacing(limits: RelayLimits): Pacing {
  return { rate: limits.bytesPerSec * 0.8, burst: limits.burstBytes * 0.5 };
}

/** Frame budget while a role talks through a sealing node: sealing adds base64 and the envelope. */
export const SEALED_FRAME_BUDGET = 753_664;
export const PLAIN_FRAME_BUDGET = 917_504;

export type RelayRole = 'controller' | 'executor';

const sealingRoles = new Set<RelayRole>();

/** Marks a role as connected through a node that seals conversation frames (or no longer). */
export function markSealing(role: RelayRole, sealing: boolean): void {
  if (sealing) sealingRoles.add(role);
  else sealingRoles.delete(role);
}

export function frameBudget(): number {
  return sealingRoles.size > 0 ? SEALED_FRAME_BUDGET : PLAIN_FRAME_BUDGET;
}

function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/** Whether a JSON text is too large for one frame; short texts skip the byte count. */
export function isOversized(text: string): boolean {
  const budget = frameBudget();
  if (text.length * 3 <= budget) return false;
  return text.length > budget || utf8Length(text) > budget;
}

export { utf8Length };
