import { t } from '../i18n/i18n';

export const NATIVE_ERROR_CODES = [
  'SANDBOX_DENIED',
  'APPROVAL_REQUIRED',
  'USER_REJECTED',
  'OUTSIDE_WORKSPACE',
  'WORKSPACE_UNAVAILABLE',
  'NOT_FOUND',
  'PERMISSION_MISSING',
  'INVALID_ARGUMENT',
  'TIMEOUT',
  'NOT_SUPPORTED',
  'UNAVAILABLE',
  'INTERNAL',
] as const;

export type NativeErrorCode = (typeof NATIVE_ERROR_CODES)[number];

export interface ParsedNativeError {
  code?: NativeErrorCode;
  message: string;
  raw: string;
}

const CODED = /^([A-Z][A-Z0-9_]+): ([\s\S]*)$/;

function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  if (value === undefined || value === null) return '';
  return String(value);
}

export function parseNativeError(value: unknown): ParsedNativeError {
  const raw = errorText(value);
  const match = CODED.exec(raw);
  if (match && (NATIVE_ERROR_CODES as readonly string[]).includes(match[1]!)) {
    return { code: match[1] as NativeErrorCode, message: match[2]!, raw };
  }
  return { message: raw, raw };
}

export function hasNativeErrorCode(value: unknown, code: NativeErrorCode | string): boolean {
  return parseNativeError(value).code === code;
}

export function describeNativeError(value: unknown): { title: string; detail?: string } {
  const parsed = parseNativeError(value);
  if (!parsed.code) return { title: parsed.message };
  const title = t(`errors:native.${parsed.code}`);
  return parsed.message ? { title, detail: parsed.message } : { title };
}
