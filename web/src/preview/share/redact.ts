// Secrets taken out of a server configuration before it is shared: command arguments and URLs.
// Each function also counts the places it replaced, which the share dialog discloses.

export interface Redacted<T> {
  value: T;
  /** How many places were replaced. */
  count: number;
}

const SECRET_WORD = /key|token|secret|password|passwd|auth/i;
const URL_SECRET_WORD = /key|token|secret|auth|sig|password|session/i;
const SECRET_FLAGS = new Set([
  '--api-key',
  '--key',
  '--token',
  '--access-token',
  '--secret',
  '--password',
  '--passwd',
  '--pass',
  '--auth',
  '--authorization',
  '--bearer',
  '--client-secret',
]);

// Token prefixes of common providers: secret, publishable and restricted keys; source-hosting
// personal and OAuth tokens; chat-workspace tokens; cloud access keys and API keys; OAuth access
// tokens; a JSON web token's header.
const TOKEN_PREFIX =
  /^(?:sk-|sk_(?:live|test)_|pk_(?:live|test)_|rk_(?:live|test)_|github_pat_|gh[pousr]_|glpat-|xox[abeprs]-|xapp-|AKIA|ASIA|AIza|ya29\.|eyJ)[A-Za-z0-9_\-.=+/]{6,}/;

/** Whether a value reads as a credential: a known token prefix, or a long random-looking string. */
export function looksLikeSecret(value: string): boolean {
  if (TOKEN_PREFIX.test(value)) return true;
  return value.length >= 32 && /^[A-Za-z0-9_\-+=.]+$/.test(value) && /\d/.test(value) && /[A-Za-z]/.test(value);
}

const placeholderOf = (name: string) => `<YOUR_${name.replace(/^-+/, '').replace(/-/g, '_').toUpperCase()}>`;

/** Command arguments with secret values replaced by placeholders. */
export function redactArgs(args: readonly string[]): Redacted<string[]> {
  const out: string[] = [];
  let count = 0;
  for (let i = 0; i < args.length; i++) {
    const arg = args[i] as string;
    const assignment = /^(--?[^=\s]+)=(.*)$/s.exec(arg);
    const word = assignment ? SECRET_WORD.exec(assignment[1] as string) : null;
    if (assignment && word) {
      out.push(`${assignment[1]}=<YOUR_${word[0].toUpperCase()}>`);
      count++;
      continue;
    }
    if (SECRET_FLAGS.has(arg.toLowerCase()) && i + 1 < args.length) {
      out.push(arg, placeholderOf(arg.toLowerCase()));
      count++;
      i++;
      continue;
    }
    if (looksLikeSecret(arg)) {
      out.push('<YOUR_SECRET>');
      count++;
      continue;
    }
    out.push(arg);
  }
  return { value: out, count };
}

/** A URL without its user name and password, and with secret query values replaced. */
export function redactUrl(url: string): Redacted<string> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    // Not a URL we can read: at least never pass on credentials written before the host.
    const stripped = url.replace(/^([A-Za-z][A-Za-z0-9+.-]*:\/\/)[^/@?#]*@/, '$1');
    return { value: stripped, count: stripped === url ? 0 : 1 };
  }
  let count = 0;
  if (parsed.username || parsed.password) {
    parsed.username = '';
    parsed.password = '';
    count++;
  }
  const params = [...parsed.searchParams.entries()];
  const replaced = params.map(([name, value]): [string, string] => {
    if (!URL_SECRET_WORD.test(name) && !looksLikeSecret(value)) return [name, value];
    count++;
    return [name, `YOUR_${name.toUpperCase()}`];
  });
  if (count === 0) return { value: url, count };
  if (params.length) parsed.search = new URLSearchParams(replaced).toString();
  return { value: parsed.toString(), count };
}

/** Environment variables or headers listed by name, each with a placeholder for its value. */
export function keyPlaceholders(keys: readonly string[], upper: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of keys) out[key] = `<YOUR_${upper ? key.toUpperCase() : key}>`;
  return out;
}
