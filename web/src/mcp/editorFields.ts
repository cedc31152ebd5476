/** The editor's text fields and the server fields they stand for, both ways. */
import type { McpServerFields } from '../agent/mcp/mcpConfig';

/** An address is what starts with http:// or https://, in any letter case. */
export const isAddress = (text: string) => /^https?:\/\//i.test(text.trim());

/**
 * Splits a command line: a run in double quotes, else in single quotes (when a closing quote
 * follows), else a run of non-blanks. No escapes; outer quotes are dropped.
 */
export function tokenizeCommandLine(line: string): string[] {
  const tokens: string[] = [];
  let i = 0;
  while (i < line.length) {
    while (i < line.length && /\s/.test(line[i]!)) i += 1;
    if (i >= line.length) break;
    let end: number;
    const quote = line[i];
    const close = quote === '"' || quote === "'" ? line.indexOf(quote, i + 1) : -1;
    if (close > i) end = close + 1;
    else {
      end = i;
      while (end < line.length && !/\s/.test(line[end]!)) end += 1;
    }
    let token = line.slice(i, end);
    if (token.length >= 2 && /^["']/.test(token) && /["']$/.test(token)) token = token.slice(1, -1);
    tokens.push(token);
    i = end;
  }
  return tokens;
}

/** The command line shown for a server: parts with white space in double quotes. */
export function commandLineOf(command: string | undefined, args: string[] = []): string {
  return [command ?? '', ...args]
    .filter((part) => part !== '')
    .map((part) => (/\s/.test(part) ? `"${part}"` : part))
    .join(' ');
}

/** KEY=value per line; "#" lines and lines without a name before "=" are skipped; later wins. */
export function parseEnvText(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const at = line.indexOf('=');
    if (at < 1) continue;
    const name = line.slice(0, at).trim();
    if (name) env[name] = line.slice(at + 1).trim();
  }
  return env;
}

export const envTextOf = (env: Record<string, string> = {}) =>
  Object.entries(env)
    .map(([k, v]) => `${k}=${v}`)
    .join('\n');

/** Name: value (or Name=value, whichever separator comes first) per line. */
export function parseHeadersText(text: string): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const separators = [line.indexOf(':', 1), line.indexOf('=', 1)].filter((i) => i >= 1);
    if (!separators.length) continue;
    const at = Math.min(...separators);
    const name = line.slice(0, at).trim();
    if (name) headers[name] = line.slice(at + 1).trim();
  }
  return headers;
}

export const headersTextOf = (headers: Record<string, string> = {}) =>
  Object.entries(headers)
    .map(([k, v]) => `${k}: ${v}`)
    .join('\n');

export interface EditorFormText {
  commandOrUrl: string;
  envText: string;
  cwd: string;
  headersText: string;
}

/** The server the form describes. */
export function fieldsOfForm(form: EditorFormText): McpServerFields {
  if (isAddress(form.commandOrUrl)) {
    const headers = parseHeadersText(form.headersText);
    return { url: form.commandOrUrl.trim(), ...(Object.keys(headers).length ? { headers } : {}) };
  }
  const [command = '', ...args] = tokenizeCommandLine(form.commandOrUrl);
  const env = parseEnvText(form.envText);
  const cwd = form.cwd.trim();
  return {
    command,
    ...(args.length ? { args } : {}),
    ...(Object.keys(env).length ? { env } : {}),
    ...(cwd ? { cwd } : {}),
  };
}

/** The form's texts for a stored server. */
export function formOfFields(fields: McpServerFields): EditorFormText {
  return {
    commandOrUrl: fields.url ?? commandLineOf(fields.command, fields.args),
    envText: envTextOf(fields.env),
    cwd: fields.cwd ?? '',
    headersText: headersTextOf(fields.headers),
  };
}
