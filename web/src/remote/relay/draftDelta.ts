/** One step of a draft delta: append to the string at `ptr`, or replace the value there. */
export type DraftDeltaOp = { k: 'append'; ptr: string; text: string } | { k: 'set'; ptr: string; value: unknown };

// Keys that would reach an object's prototype when a peer's pointer or key is used as a property
// name; refused in pointers and skipped as keys so a delta can never touch shared prototypes.
const UNSAFE_KEYS = new Set(['__proto__', 'prototype', 'constructor']);

export function isUnsafeKey(key: string): boolean {
  return UNSAFE_KEYS.has(key);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

function ownKeys(value: Record<string, unknown>): string[] {
  return Object.keys(value).filter((key) => !UNSAFE_KEYS.has(key));
}

function hasOwn(value: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

export function escapePointerSegment(segment: string): string {
  return segment.replace(/~/g, '~0').replace(/\//g, '~1');
}

export function parsePointer(pointer: string): string[] {
  if (pointer === '') return [];
  if (!pointer.startsWith('/')) throw new Error(`Invalid JSON Pointer: ${pointer}`);
  return pointer
    .slice(1)
    .split('/')
    .map((segment) => segment.replace(/~1/g, '/').replace(/~0/g, '~'));
}

/** The operations that turn `previous` into `next`. */
export function diffDraft(previous: unknown, next: unknown, pointer = ''): DraftDeltaOp[] {
  if (previous === next) return [];
  if (typeof previous === 'string' && typeof next === 'string') {
    return next.startsWith(previous)
      ? [{ k: 'append', ptr: pointer, text: next.slice(previous.length) }]
      : [{ k: 'set', ptr: pointer, value: next }];
  }
  if (Array.isArray(previous) && Array.isArray(next)) {
    if (next.length < previous.length) return [{ k: 'set', ptr: pointer, value: next }];
    const ops: DraftDeltaOp[] = [];
    for (let i = 0; i < previous.length; i++) ops.push(...diffDraft(previous[i], next[i], `${pointer}/${i}`));
    for (let i = previous.length; i < next.length; i++) ops.push({ k: 'set', ptr: `${pointer}/${i}`, value: next[i] });
    return ops;
  }
  if (isPlainObject(previous) && isPlainObject(next)) {
    if (ownKeys(previous).some((key) => !hasOwn(next, key))) return [{ k: 'set', ptr: pointer, value: next }];
    const ops: DraftDeltaOp[] = [];
    for (const key of ownKeys(next)) {
      const before = hasOwn(previous, key) ? previous[key] : undefined;
      ops.push(...diffDraft(before, next[key], `${pointer}/${escapePointerSegment(key)}`));
    }
    return ops;
  }
  return [{ k: 'set', ptr: pointer, value: next }];
}

function mismatch(segment: string): Error {
  return new Error(`Delta path does not match snapshot structure (segment ${segment})`);
}

/** A copy of `node` with `leaf` applied at `segments[at..]`; containers on the way are copied. */
function replaceAt(node: unknown, segments: string[], at: number, leaf: (current: unknown) => unknown): unknown {
  const segment = segments[at]!;
  if (UNSAFE_KEYS.has(segment)) throw mismatch(segment);
  const last = at === segments.length - 1;
  if (Array.isArray(node)) {
    const index = /^(0|[1-9]\d*)$/.test(segment) ? Number(segment) : -1;
    if (index < 0 || index > node.length) {
      throw new Error(`Array index out of range: ${segment} (length ${node.length})`);
    }
    const copy = node.slice();
    const child = index < node.length ? node[index] : undefined;
    if (!last && index === node.length) throw mismatch(segments[at + 1]!);
    copy[index] = last ? leaf(child) : replaceAt(child, segments, at + 1, leaf);
    return copy;
  }
  if (isPlainObject(node)) {
    const copy: Record<string, unknown> = { ...node };
    const child = hasOwn(node, segment) ? node[segment] : undefined;
    if (!last && child === undefined) throw mismatch(segments[at + 1]!);
    copy[segment] = last ? leaf(child) : replaceAt(child, segments, at + 1, leaf);
    return copy;
  }
  throw mismatch(segment);
}

/**
 * Applies operations to a value without changing it; any failure throws, and the receiver asks
 * for a fresh snapshot instead.
 */
export function applyDraftDelta(value: unknown, ops: readonly DraftDeltaOp[]): unknown {
  let current = value;
  for (const op of ops) {
    const segments = parsePointer(op.ptr);
    const leaf =
      op.k === 'append'
        ? (target: unknown) => {
            if (typeof target !== 'string') throw new Error(`append target is not a string: ${op.ptr}`);
            return target + op.text;
          }
        : () => op.value;
    current = segments.length === 0 ? leaf(current) : replaceAt(current, segments, 0, leaf);
  }
  return current;
}

/**
 * `next`, sharing every part that equals the one in `previous`, so views keep untouched parts as
 * they were (same references, no re-render).
 */
export function mergeShared<T>(previous: unknown, next: T): T {
  if (previous === next) return next;
  if (Array.isArray(previous) && Array.isArray(next)) {
    let changed = previous.length !== next.length;
    const merged = next.map((item: unknown, i) => {
      if (i >= previous.length) return item;
      const value = mergeShared(previous[i], item);
      if (value !== previous[i]) changed = true;
      return value;
    });
    return (changed ? merged : previous) as T;
  }
  if (isPlainObject(previous) && isPlainObject(next)) {
    const keys = ownKeys(next);
    const previousKeys = ownKeys(previous);
    let changed = keys.length !== previousKeys.length || Object.keys(next).length !== keys.length;
    const merged: Record<string, unknown> = {};
    for (const key of keys) {
      const before = hasOwn(previous, key) ? previous[key] : undefined;
      if (!hasOwn(previous, key)) changed = true;
      const value = hasOwn(previous, key) ? mergeShared(before, next[key]) : next[key];
      if (value !== before) changed = true;
      merged[key] = value;
    }
    return (changed ? merged : previous) as T;
  }
  return next;
}
