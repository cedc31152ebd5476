/**
 * The small grammars every board module shares: durations ("90", "1.5m"), value paths
 * ("items[name=web].value", "rows[].id"), text templates ("{used|bytes}") and the value formats.
 */
import { i18n, t } from '../core/i18n/i18n';

const DURATION_UNIT_MS: Record<string, number> = { s: 1_000, m: 60_000, h: 3_600_000, d: 86_400_000 };

/** A positive number means seconds; a text is "<number><s|m|h|d>" with blanks ignored. */
export function parseBoardDuration(value: unknown): number | undefined {
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value <= 0) return undefined;
    const ms = Math.round(value * 1000);
    return ms > 0 ? ms : undefined;
  }
  if (typeof value !== 'string') return undefined;
  const match = /^(\d+(?:\.\d+)?)(s|m|h|d)$/.exec(value.toLowerCase().replace(/\s+/g, ''));
  if (!match) return undefined;
  const ms = Math.round(Number(match[1]) * DURATION_UNIT_MS[match[2]!]!);
  return ms > 0 ? ms : undefined;
}

export type PathSegment =
  | { kind: 'key'; name: string }
  | { kind: 'index'; index: number }
  | { kind: 'each' }
  | { kind: 'match'; key: string; value: string };

const PATH_CACHE = new Map<string, PathSegment[] | null>();
const PATH_CACHE_LIMIT = 500;

function parsePathUncached(path: string): PathSegment[] | null {
  const segments: PathSegment[] = [];
  let i = 0;
  // A "." may only separate two segments: never lead, trail or repeat.
  let afterDot = false;
  while (i < path.length) {
    const ch = path[i]!;
    if (ch === '.') {
      if (segments.length === 0 || afterDot) return null;
      afterDot = true;
      i += 1;
      continue;
    }
    if (ch === '[') {
      const close = path.indexOf(']', i);
      if (close < 0) return null;
      const inner = path.slice(i + 1, close);
      if (inner === '') segments.push({ kind: 'each' });
      else if (/^\d+$/.test(inner)) segments.push({ kind: 'index', index: Number(inner) });
      else {
        const eq = inner.indexOf('=');
        if (eq <= 0 || inner.includes('[')) return null;
        const key = inner.slice(0, eq).trim();
        if (!key) return null;
        segments.push({ kind: 'match', key, value: inner.slice(eq + 1).trim() });
      }
      i = close + 1;
      afterDot = false;
      continue;
    }
    if (ch === ']') return null;
    let end = i;
    while (end < path.length && !'.[]'.includes(path[end]!)) end += 1;
    segments.push({ kind: 'key', name: path.slice(i, end) });
    i = end;
    afterDot = false;
  }
  if (afterDot) return null;
  return segments;
}

/** Parsed segments, or null for an invalid path; the empty path has no segments. */
export function parseValuePath(path: string): PathSegment[] | null {
  const cached = PATH_CACHE.get(path);
  if (cached !== undefined) return cached;
  if (PATH_CACHE.size > PATH_CACHE_LIMIT) PATH_CACHE.clear();
  const parsed = parsePathUncached(path);
  PATH_CACHE.set(path, parsed);
  return parsed;
}

export function isValidValuePath(path: string): boolean {
  return parseValuePath(path) !== null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function fieldText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function applySegments(value: unknown, segments: PathSegment[], from: number, eachSeen: boolean): unknown {
  let current = value;
  for (let i = from; i < segments.length; i += 1) {
    const segment = segments[i]!;
    if (current === undefined) return undefined;
    switch (segment.kind) {
      case 'key':
        if (!isObject(current) || !Object.hasOwn(current, segment.name)) return undefined;
        current = current[segment.name];
        break;
      case 'index':
        if (!Array.isArray(current)) return undefined;
        current = current[segment.index];
        break;
      case 'match':
        if (!Array.isArray(current)) return undefined;
        current = current.find((item) => isObject(item) && fieldText(item[segment.key]).trim() === segment.value);
        break;
      case 'each':
        if (eachSeen) break; // a second [] in the rest is skipped
        if (!Array.isArray(current)) return undefined;
        return current.map((item) => applySegments(item, segments, i + 1, true));
    }
  }
  return current;
}

/** Reads a value path; nothing for a missing element or an invalid path. */
export function readValuePath(value: unknown, path: string | undefined): unknown {
  if (!path) return value;
  const segments = parseValuePath(path);
  if (!segments) return undefined;
  return applySegments(value, segments, 0, false);
}

export const BOARD_FORMATS = ['compact', 'pct', 'percent', 'bytes', 'dur', 'ago', 'int', 'fixed1', 'fixed2'] as const;
export type BoardFormat = (typeof BOARD_FORMATS)[number];

const PLACEHOLDER = /\{([^{}|]+)(?:\|([A-Za-z0-9]+))?\}/g;

/** The format names of a template that are not known, in order of appearance. */
export function unknownTemplateFormats(template: string): string[] {
  const out: string[] = [];
  for (const match of template.matchAll(PLACEHOLDER)) {
    const format = match[2];
    if (format && !BOARD_FORMATS.includes(format.toLowerCase() as BoardFormat)) out.push(format);
  }
  return out;
}

function currentLanguage(): string {
  return i18n.resolvedLanguage ?? i18n.language ?? 'en-US';
}

function numericOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/** "12.50" → "12.5", "3.00" → "3". */
export function trimZeros(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

function plainText(value: unknown): string {
  if (value === undefined || value === null) return value === null ? 'null' : '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function formatAgo(value: unknown, now: number, language: string): string {
  const at =
    typeof value === 'number' ? value : typeof value === 'string' ? (numericOf(value) ?? Date.parse(value)) : NaN;
  if (!Number.isFinite(at)) return plainText(value);
  const rtf = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  let seconds = Math.round((now - at) / 1000);
  if (seconds < 0 && seconds >= -60) seconds = 0;
  if (seconds < 60) return rtf.format(-seconds, 'second');
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return rtf.format(-minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return rtf.format(-hours, 'hour');
  return rtf.format(-Math.floor(hours / 24), 'day');
}

/** Applies one of the nine formats; a non-numeric value is printed unchanged. */
export function formatBoardValue(value: unknown, format: string | undefined, now: number, language?: string): string {
  const lang = language ?? currentLanguage();
  if (!format) return value === undefined ? '' : plainText(value);
  const name = format.toLowerCase();
  if (name === 'ago') return formatAgo(value, now, lang);
  const n = numericOf(value);
  if (n === undefined) return plainText(value);
  switch (name) {
    case 'compact': {
      if (/^zh/i.test(lang)) {
        const abs = Math.abs(n);
        if (abs >= 1e8) return t('boards:format.yi', { n: trimZeros((n / 1e8).toFixed(1)), lng: lang });
        if (abs >= 1e4) return t('boards:format.wan', { n: trimZeros((n / 1e4).toFixed(1)), lng: lang });
        return new Intl.NumberFormat(lang).format(n);
      }
      return new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 }).format(n);
    }
    case 'pct':
      return `${trimZeros((n * 100).toFixed(2))}%`;
    case 'percent':
      return `${trimZeros(n.toFixed(2))}%`;
    case 'bytes': {
      const units = ['B', 'KB', 'MB', 'GB', 'TB'];
      let size = n;
      let unit = 0;
      while (Math.abs(size) >= 1024 && unit < units.length - 1) {
        size /= 1024;
        unit += 1;
      }
      return unit === 0 ? `${size} B` : `${trimZeros(size.toFixed(1))} ${units[unit]}`;
    }
    case 'dur': {
      const total = Math.max(0, n);
      const hours = Math.floor(total / 3_600_000);
      const minutes = Math.floor((total % 3_600_000) / 60_000);
      const secs = Math.floor((total % 60_000) / 1000);
      if (hours > 0) return `${hours}h ${minutes}m`;
      if (minutes > 0) return `${minutes}m ${String(secs).padStart(2, '0')}s`;
      if (total < 10_000) return `${Math.max(0.1, Math.round(total / 100) / 10).toFixed(1)}s`;
      return `${Math.floor(total / 1000)}s`;
    }
    case 'int':
      return new Intl.NumberFormat(lang).format(Math.round(n));
    case 'fixed1':
      return n.toFixed(1);
    case 'fixed2':
      return n.toFixed(2);
    default:
      return plainText(value);
  }
}

/** Fills "{field}" and "{field|format}" placeholders from a value. */
export function fillBoardTemplate(template: string, value: unknown, now: number, language?: string): string {
  return template.replace(PLACEHOLDER, (_whole, rawField: string, format: string | undefined) => {
    const field = rawField.trim();
    let picked: unknown;
    if (field === '.') picked = value;
    else if (isObject(value)) picked = readValuePath(value, field);
    else if (field.toLowerCase() === 'value') picked = value;
    else picked = undefined;
    if (picked === undefined) return '';
    return formatBoardValue(picked, format, now, language);
  });
}
