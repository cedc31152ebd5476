/** Reading a pasted configuration snippet, and the summary of one server shown before saving. */
import { t } from '../../core/i18n/i18n';
import { stringEntries, type McpServerFields } from './mcpConfig';

export type McpPasteResult = { servers: Record<string, McpServerFields> } | { error: string };

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

function addressOf(entry: Record<string, unknown>): string | undefined {
  for (const key of ['url', 'serverUrl', 'httpUrl']) {
    const value = entry[key];
    if (typeof value === 'string' && value.trim()) return value.trim();
  }
  return undefined;
}

const isServer = (value: unknown): value is Record<string, unknown> =>
  isPlainObject(value) && (typeof value.command === 'string' || addressOf(value) !== undefined);

export function parsePastedMcpConfig(text: string): McpPasteResult {
  const trimmed = text.trim();
  if (!trimmed) return { error: t('mcp:paste.empty') };
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch (error) {
    return { error: t('mcp:paste.invalidJson', { reason: error instanceof Error ? error.message : String(error) }) };
  }
  if (!isPlainObject(value)) return { error: t('mcp:paste.notObject') };
  const map = isPlainObject(value.mcpServers) ? value.mcpServers : value;
  const values = Object.values(map);
  if ((typeof map.command === 'string' || addressOf(map) !== undefined) && !values.some(isServer)) {
    return { error: t('mcp:paste.unnamedServer') };
  }
  const servers: Record<string, McpServerFields> = {};
  for (const [name, entry] of Object.entries(map)) {
    if (!name.trim() || !isServer(entry)) continue;
    const fields: McpServerFields = {};
    const command = typeof entry.command === 'string' ? entry.command : undefined;
    if (command !== undefined) fields.command = command;
    // An empty command counts as none, so a url given beside it still makes an HTTP server.
    if (!command) {
      const url = addressOf(entry);
      if (url) fields.url = url;
    }
    if (typeof entry.cwd === 'string') fields.cwd = entry.cwd;
    if (Array.isArray(entry.args)) fields.args = entry.args.filter((a): a is string => typeof a === 'string');
    const env = stringEntries(entry.env);
    if (env) fields.env = env;
    const headers = stringEntries(entry.headers);
    if (headers) fields.headers = headers;
    servers[name.trim()] = fields;
  }
  if (!Object.keys(servers).length) return { error: t('mcp:paste.noServers') };
  return { servers };
}

/** One statement per line: name, address or command line, folder, credential names, kept names. */
export function describeMcpConfig(name: string, config: McpServerFields, preserved: string[] = []): string {
  const keys = (list: string[]) => list.join(t('mcp:format.listSeparator'));
  const lines = [t('mcp:configSummary.name', { name })];
  const headerKeys = Object.keys(config.headers ?? {});
  const envKeys = Object.keys(config.env ?? {});
  if (config.url) {
    lines.push(t('mcp:configSummary.url', { url: config.url }));
    if (headerKeys.length) lines.push(t('mcp:configSummary.headers', { keys: keys(headerKeys) }));
    if (preserved.length) lines.push(t('mcp:configSummary.preserved', { keys: keys(preserved) }));
  } else {
    const command = [config.command ?? '', ...(config.args ?? [])].join(' ');
    lines.push(t('mcp:configSummary.command', { command }));
    if (config.cwd) lines.push(t('mcp:configSummary.cwd', { path: config.cwd }));
  }
  if (envKeys.length) lines.push(t('mcp:configSummary.env', { keys: keys(envKeys) }));
  if (!config.url && preserved.length) lines.push(t('mcp:configSummary.preserved', { keys: keys(preserved) }));
  return lines.join('\n');
}
