/**
 * Secrets that pass through a tool call: a key the model hands a tool, or a credential a tool
 * creates. The tool and the model's own messages of the turn work with the value; every record
 * made from the turn (the card, checkpoints, stored messages and transcripts, hook payloads, the
 * relay's drafts) carries the value's masked hint instead.
 *
 * The book of known values lives for the page: once a value was seen as a secret, any record
 * made later masks it too, including an assistant text in which the model repeats it.
 */

/** Tool arguments that carry a secret, by tool. */
const SECRET_ARGUMENTS: Readonly<Record<string, readonly string[]>> = {
  gateway_manage: ['api_key'],
};

/** Values shorter than this are masked where they are named as secrets, but not searched for in texts. */
const MIN_SEARCHED_LENGTH = 8;

const ELLIPSIS = '…';
const SHORT_HINT = '***';

/** The hint shown for a key: its first 3 and last 4 characters, or "***" for a short one. */
export function maskKey(key: string): string {
  const trimmed = key.trim();
  return trimmed.length >= 12 ? `${trimmed.slice(0, 3)}${ELLIPSIS}${trimmed.slice(-4)}` : SHORT_HINT;
}

/** Whether a text is in one of `maskKey`'s forms rather than a key. */
export function looksMasked(text: string): boolean {
  const trimmed = text.trim();
  return trimmed === SHORT_HINT || trimmed.includes(ELLIPSIS);
}

export function secretArgumentsOf(tool: string): readonly string[] {
  return SECRET_ARGUMENTS[tool] ?? [];
}

class SecretBook {
  /** Searched form (the value, or its JSON-escaped form) → hint. */
  private readonly hints = new Map<string, string>();

  remember(value: string): string {
    const trimmed = value.trim();
    const hint = maskKey(trimmed);
    if (trimmed.length >= MIN_SEARCHED_LENGTH && !looksMasked(trimmed)) {
      this.hints.set(trimmed, hint);
      const escaped = JSON.stringify(trimmed).slice(1, -1);
      if (escaped !== trimmed) this.hints.set(escaped, hint);
    }
    return hint;
  }

  get empty(): boolean {
    return this.hints.size === 0;
  }

  maskText(text: string): string {
    let out = text;
    for (const [value, hint] of this.hints) if (out.includes(value)) out = out.split(value).join(hint);
    return out;
  }

  /** A copy of `value` with every known secret masked; unchanged parts are shared, not copied. */
  maskDeep<T>(value: T, seen = new WeakMap<object, unknown>()): T {
    if (typeof value === 'string') return this.maskText(value) as T;
    if (!value || typeof value !== 'object') return value;
    const known = seen.get(value);
    if (known !== undefined) return known as T;
    if (Array.isArray(value)) {
      let changed = false;
      const out = value.map((item: unknown) => {
        const masked = this.maskDeep(item, seen);
        if (masked !== item) changed = true;
        return masked;
      });
      const result = changed ? out : value;
      seen.set(value, result);
      return result as T;
    }
    if (Object.getPrototypeOf(value) !== Object.prototype && Object.getPrototypeOf(value) !== null) return value;
    let changed = false;
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
      const masked = this.maskDeep(item, seen);
      if (masked !== item) changed = true;
      out[key] = masked;
    }
    const result = changed ? out : value;
    seen.set(value, result);
    return result as T;
  }
}

const book = new SecretBook();

/** Records `value` as a secret (every later record masks it) and answers its hint. */
export function rememberSecret(value: string): string {
  return book.remember(value);
}

/** A copy of any record with every known secret replaced by its hint. */
export function maskSecrets<T>(value: T): T {
  return book.empty ? value : book.maskDeep(value);
}

/** A tool call's arguments as records keep them: secret arguments become hints, known secrets elsewhere too. */
export function maskCallArguments(tool: string, args: Record<string, unknown>): Record<string, unknown> {
  const names = secretArgumentsOf(tool);
  let out = args;
  for (const name of names) {
    const value = args[name];
    if (typeof value !== 'string' || !value.trim()) continue;
    if (out === args) out = { ...args };
    out[name] = looksMasked(value) ? value : rememberSecret(value);
  }
  return maskSecrets(out);
}

/**
 * A hook's rewritten input: a secret argument the hook handed back as the hint it was shown
 * gets the call's own value again, so a hook never turns a real key into its hint.
 */
export function restoreCallArguments(
  tool: string,
  original: Record<string, unknown>,
  updated: Record<string, unknown>,
): Record<string, unknown> {
  const out = { ...updated };
  for (const name of secretArgumentsOf(tool)) {
    const value = original[name];
    const given = out[name];
    if (typeof value !== 'string' || typeof given !== 'string' || looksMasked(value)) continue;
    if (given.trim() === maskKey(value)) out[name] = value;
  }
  return out;
}

/**
 * The argument text of a call still streaming in: the values of its secret arguments (complete
 * or cut off) become hints before the text is shown anywhere.
 */
export function maskStreamingArguments(tool: string, text: string): string {
  let out = text;
  for (const name of secretArgumentsOf(tool)) {
    const pattern = new RegExp(`("${name}"\\s*:\\s*")((?:[^"\\\\]|\\\\.)*)("?)`, 'g');
    out = out.replace(pattern, (_match, head: string, value: string, tail: string) => {
      if (!value) return `${head}${tail}`;
      const decoded = tail ? safeDecode(value) : value;
      return `${head}${tail ? maskKey(decoded) : SHORT_HINT}${tail}`;
    });
  }
  return maskSecrets(out);
}

function safeDecode(value: string): string {
  try {
    return JSON.parse(`"${value}"`) as string;
  } catch {
    return value;
  }
}
