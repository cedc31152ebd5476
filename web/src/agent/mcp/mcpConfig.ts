/**
 * Editing the global and project `mcp.json`: one server at a time (or a pasted batch), keeping
 * every other key and entry of the file, never overwriting a file that is not a JSON object.
 */
import { callOn, type NativeInvoker } from '../../core/host/callNative';
import type { McpComputer } from './mcpClient';

export type McpConfigScope = 'global' | 'project';

export interface McpServerFields {
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
  url?: string;
  headers?: Record<string, string>;
}

export interface McpConfigDocument {
  root: Record<string, unknown>;
  servers: Record<string, unknown>;
  path: string;
}

export type McpConfigErrorCode =
  'invalidJson' | 'notObject' | 'emptyName' | 'commandOrUrlRequired' | 'commandAndUrlExclusive';

const MESSAGES: Record<McpConfigErrorCode, (p: { path?: string; reason?: string }) => string> = {
  invalidJson: (p) =>
    `${p.path} is not valid JSON (${p.reason}); nothing was written, to avoid overwriting your hand-written content. Fix the file manually first.`,
  notObject: (p) => `The top level of ${p.path} is not an object; nothing was written, to avoid overwriting it.`,
  emptyName: () => 'Server name cannot be empty',
  commandOrUrlRequired: () => 'Give either command (a local command) or url (an HTTP server)',
  commandAndUrlExclusive: () =>
    'command and url are mutually exclusive: the former is a local process, the latter a remote address',
};

/** A refused edit; `code` and `params` give the user text (`mcp:configError.<code>`). */
export class McpConfigError extends Error {
  override readonly name = 'McpConfigError';
  constructor(
    readonly code: McpConfigErrorCode,
    readonly params: { path?: string; reason?: string } = {},
  ) {
    super(MESSAGES[code](params));
  }
}

export const isMcpConfigError = (error: unknown): error is McpConfigError =>
  error instanceof Error && error.name === 'McpConfigError' && 'code' in error;

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** Only the string values of an object (not an array); anything else gives nothing. */
export function stringEntries(value: unknown): Record<string, string> | undefined {
  if (!isPlainObject(value)) return undefined;
  return Object.fromEntries(Object.entries(value).filter((e): e is [string, string] => typeof e[1] === 'string'));
}

/** The config file of `scope` on the computer `native` reaches. */
export async function readMcpConfig(
  native: NativeInvoker,
  scope: McpConfigScope,
  workspace?: string,
): Promise<McpConfigDocument> {
  const answer = await callOn<{ content?: string; path: string; exists: boolean }>(native, 'mcp_config_read', {
    scope,
    ...(workspace ? { workspace } : {}),
  });
  const path = answer.path;
  const content = answer.content ?? '';
  if (!answer.exists || !content.trim()) return { root: {}, servers: {}, path };
  let value: unknown;
  try {
    value = JSON.parse(content);
  } catch (error) {
    throw new McpConfigError('invalidJson', { path, reason: error instanceof Error ? error.message : String(error) });
  }
  if (!isPlainObject(value)) throw new McpConfigError('notObject', { path });
  return { root: value, servers: isPlainObject(value.mcpServers) ? value.mcpServers : {}, path };
}

export interface McpConfigWriteResult {
  path: string;
  fingerprints: Record<string, string>;
}

export async function writeMcpConfigFile(
  native: NativeInvoker,
  scope: McpConfigScope,
  workspace: string | undefined,
  document: McpConfigDocument,
  servers: Record<string, unknown>,
): Promise<McpConfigWriteResult> {
  // Spreading keeps an existing "mcpServers" key where it was; a new one comes last.
  const root = { ...document.root, mcpServers: servers };
  const answer = await callOn<Partial<McpConfigWriteResult>>(native, 'mcp_config_write', {
    scope,
    ...(workspace ? { workspace } : {}),
    content: `${JSON.stringify(root, null, 2)}\n`,
  });
  return { path: answer.path ?? document.path, fingerprints: answer.fingerprints ?? {} };
}

export function normalizeServerFields(fields: McpServerFields): McpServerFields {
  const out: McpServerFields = {};
  if (nonBlank(fields.command)) out.command = fields.command.trim();
  if (Array.isArray(fields.args) && fields.args.length) out.args = [...fields.args];
  if (fields.env && Object.keys(fields.env).length) out.env = { ...fields.env };
  if (nonBlank(fields.cwd)) out.cwd = fields.cwd.trim();
  if (nonBlank(fields.url)) out.url = fields.url.trim();
  if (fields.headers && Object.keys(fields.headers).length) out.headers = { ...fields.headers };
  return out;
}

function checkedServer(name: string, fields: McpServerFields): [string, McpServerFields] {
  const trimmed = name.trim();
  if (!trimmed) throw new McpConfigError('emptyName');
  const normalized = normalizeServerFields(fields);
  if (!normalized.command && !normalized.url) throw new McpConfigError('commandOrUrlRequired');
  if (normalized.command && normalized.url) throw new McpConfigError('commandAndUrlExclusive');
  return [trimmed, normalized];
}

export interface MergedCredentials {
  config: McpServerFields;
  preservedEnv: string[];
  preservedHeaders: string[];
}

const withoutBlankValues = (map: Record<string, string> | undefined) =>
  map ? Object.fromEntries(Object.entries(map).filter(([, v]) => v.trim() !== '')) : undefined;

/**
 * Keeps the credentials of an existing entry that a new configuration leaves out: blank values of
 * the new one are dropped, then the existing variables (command server) or headers (url server)
 * the new one does not set are kept with their values.
 */
export function mergeMcpCredentials(existing: McpServerFields | undefined, next: McpServerFields): MergedCredentials {
  const config: McpServerFields = { ...next };
  const env = withoutBlankValues(next.env);
  const headers = withoutBlankValues(next.headers);
  if (env && Object.keys(env).length) config.env = env;
  else delete config.env;
  if (headers && Object.keys(headers).length) config.headers = headers;
  else delete config.headers;
  const keep = (old: Record<string, string> | undefined, given: Record<string, string> | undefined) => {
    const preserved = Object.keys(old ?? {}).filter((k) => !(given && k in given));
    return { merged: { ...(old ?? {}), ...(given ?? {}) }, preserved };
  };
  let preservedEnv: string[] = [];
  let preservedHeaders: string[] = [];
  if (existing?.env && Object.keys(existing.env).length && nonBlank(next.command)) {
    const { merged, preserved } = keep(existing.env, config.env);
    config.env = merged;
    preservedEnv = preserved;
  }
  if (existing?.headers && Object.keys(existing.headers).length && nonBlank(next.url)) {
    const { merged, preserved } = keep(existing.headers, config.headers);
    config.headers = merged;
    preservedHeaders = preserved;
  }
  return { config, preservedEnv, preservedHeaders };
}

/** The entry as the editor shows it: non-blank texts, string arguments, string-valued maps. */
export function serverFieldsOf(entry: unknown): McpServerFields | undefined {
  if (!isPlainObject(entry)) return undefined;
  const out: McpServerFields = {};
  if (nonBlank(entry.command)) out.command = entry.command;
  if (nonBlank(entry.url)) out.url = entry.url;
  if (nonBlank(entry.cwd)) out.cwd = entry.cwd;
  if (Array.isArray(entry.args)) out.args = entry.args.filter((a): a is string => typeof a === 'string');
  const env = stringEntries(entry.env);
  if (env) out.env = env;
  const headers = stringEntries(entry.headers);
  if (headers) out.headers = headers;
  return out;
}

export async function readMcpServerConfig(
  native: NativeInvoker,
  scope: McpConfigScope,
  workspace: string | undefined,
  name: string,
): Promise<McpServerFields | undefined> {
  const document = await readMcpConfig(native, scope, workspace);
  return Object.hasOwn(document.servers, name) ? serverFieldsOf(document.servers[name]) : undefined;
}

export interface UpsertRequest {
  scope: McpConfigScope;
  workspace?: string;
  name: string;
  config: McpServerFields;
  trust?: boolean;
  mergeCredentials?: boolean;
}

export interface UpsertResult {
  path: string;
  fingerprint?: string;
  replaced: boolean;
  preservedEnv: string[];
  preservedHeaders: string[];
  /** Whether the new fingerprint was approved (never from another computer than the one it runs on). */
  trusted: boolean;
}

/** Writes one server to the config of `computer`; `trust` approves it there when approvals are given here. */
export async function upsertMcpServer({ mcp, native }: McpComputer, request: UpsertRequest): Promise<UpsertResult> {
  const [name, normalized] = checkedServer(request.name, request.config);
  const document = await readMcpConfig(native, request.scope, request.workspace);
  const replaced = Object.hasOwn(document.servers, name);
  let config = normalized;
  let preservedEnv: string[] = [];
  let preservedHeaders: string[] = [];
  if (request.mergeCredentials) {
    const existing = replaced ? serverFieldsOf(document.servers[name]) : undefined;
    ({ config, preservedEnv, preservedHeaders } = mergeMcpCredentials(existing, normalized));
  }
  const written = await writeMcpConfigFile(native, request.scope, request.workspace, document, {
    ...document.servers,
    [name]: config,
  });
  const fingerprint = written.fingerprints[name];
  const trusted = !!(request.trust && fingerprint && mcp.approvesHere);
  if (trusted) await mcp.prefs.trustFingerprint(fingerprint!);
  return {
    path: written.path,
    ...(fingerprint ? { fingerprint } : {}),
    replaced,
    preservedEnv,
    preservedHeaders,
    trusted,
  };
}

/**
 * Saves several servers (a pasted snippet) in one write: every one is checked first, so a bad
 * entry leaves the file as it was, and only then are the new fingerprints approved.
 */
export async function upsertMcpServers(
  { mcp, native }: McpComputer,
  request: {
    scope: McpConfigScope;
    workspace?: string;
    servers: [string, McpServerFields][];
    trust?: boolean;
  },
): Promise<{ path: string; names: string[]; fingerprints: Record<string, string> }> {
  const checked = request.servers.map(([name, fields]) => checkedServer(name, fields));
  const document = await readMcpConfig(native, request.scope, request.workspace);
  const servers: Record<string, unknown> = { ...document.servers };
  for (const [name, fields] of checked) servers[name] = fields;
  const written = await writeMcpConfigFile(native, request.scope, request.workspace, document, servers);
  const names = checked.map(([name]) => name);
  const fingerprints = Object.fromEntries(
    names.filter((n) => written.fingerprints[n]).map((n) => [n, written.fingerprints[n]!]),
  );
  if (request.trust && mcp.approvesHere)
    for (const fp of Object.values(fingerprints)) await mcp.prefs.trustFingerprint(fp);
  return { path: written.path, names, fingerprints };
}

export async function removeMcpServer(
  native: NativeInvoker,
  request: {
    scope: McpConfigScope;
    workspace?: string;
    name: string;
  },
): Promise<{ path: string; removed: boolean }> {
  const document = await readMcpConfig(native, request.scope, request.workspace);
  if (!Object.hasOwn(document.servers, request.name)) return { path: document.path, removed: false };
  const servers = { ...document.servers };
  delete servers[request.name];
  const written = await writeMcpConfigFile(native, request.scope, request.workspace, document, servers);

  return { path: written.path, removed: true };
}
