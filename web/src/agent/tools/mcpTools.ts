/**
 * get_mcp_tools, call_mcp_tool and mcp_manage: the model's road to the user's MCP servers.
 * Texts for the model stay English; approval cards come from the `mcp` locale namespace.
 */
import { localNative } from '../../core/host/callNative';

import { t } from '../../core/i18n/i18n';
import {
  callMcpTool,
  filterMcpCatalog,
  loadMcpCatalog,
  mcpHere,
  type McpCatalog,
  type McpComputer,
  type McpScope,
  type McpServerInfo,
  type McpToolInfo,
} from '../mcp/mcpClient';
import {
  mergeMcpCredentials,
  readMcpServerConfig,
  removeMcpServer,
  upsertMcpServer,
  type McpConfigScope,
  type McpServerFields,
} from '../mcp/mcpConfig';
import { describeMcpConfig } from '../mcp/mcpPaste';
import { abortableDelay } from '../loop/runtime';
import type { ToolImage, ToolResult } from '../turn';
import type { ToolContext } from './context';
import { pickProjectRoot } from './memoryTools';

export const MANUAL_MCP_NOTE =
  'it is hidden from conversations until the user picks it in the composer (skills menu or a slash command); after that it stays available for the rest of that conversation.';

const q = (text: string) => `"${text}"`;
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const json = (value: unknown) => JSON.stringify(value, null, 2);

async function catalogScope(context: ToolContext): Promise<McpScope> {
  const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
  if (!workspace || workspace.roots.length === 0) return {};
  const roots = workspace.roots.map((r) => r.path);
  return { workspace: roots[0]!, workspaceRoots: roots };
}

/** The agent runs on this computer, so its MCP servers are this computer's whichever one the page shows. */
const here = (context: ToolContext) => mcpHere(context.services.mcp);

const fetchCatalog = async (context: ToolContext) =>
  loadMcpCatalog(here(context), { ...(await catalogScope(context)), connect: true });

const configuredList = (catalog: McpCatalog) => catalog.servers.map((s) => `${s.name} (${s.state})`).join(', ');

function shortEntry(tool: McpToolInfo) {
  const collapsed = (tool.description ?? '').replace(/\s+/g, ' ').trim();
  return {
    name: tool.name,
    description: collapsed.length > 200 ? `${collapsed.slice(0, 200)}... [truncated]` : collapsed,
  };
}

const fullEntry = (tool: McpToolInfo) => ({
  name: tool.name,
  description: tool.description ?? '',
  inputSchema: tool.inputSchema ?? {},
});

const fail = (content: string, error: string, meta?: Record<string, unknown>): ToolResult => ({
  ok: false,
  content,
  error,
  ...(meta ? { meta } : {}),
});

export async function getMcpToolsTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const server = text(args.server).trim();
  const tool = text(args.tool).trim();
  const pattern = text(args.pattern);
  let regex: RegExp | undefined;
  if (pattern) {
    try {
      regex = new RegExp(pattern, 'i');
    } catch {
      return fail(`pattern is not a valid regular expression: ${pattern}`, 'mcp_query');
    }
  }
  if (tool && !server)
    return fail('tool must be given together with server: tool names may repeat across servers.', 'mcp_query');

  const { prefs } = context.services.mcp;
  await prefs.load();
  const catalog = filterMcpCatalog(prefs, await fetchCatalog(context), context.explicitMcpServers ?? []);
  const usable = catalog.servers.filter((s) => s.state === 'ready');
  const configured = catalog.servers.length
    ? `Configured: ${configuredList(catalog)}`
    : 'No MCP servers are configured (add one on the MCP page to use them).';

  if (server) {
    const found = usable.find((s) => s.name === server);
    if (!found) {
      const lead = `No usable MCP server named ${q(server)}.`;
      return fail(`${lead} ${configured}`, 'mcp_query', { server });
    }
    if (tool) {
      const entry = found.tools.find((candidate) => candidate.name === tool);
      if (!entry) {
        const names = found.tools.map((x) => x.name).join(', ') || '(none)';
        return fail(`Server ${q(server)} has no tool named ${q(tool)}. It has: ${names}`, 'mcp_query', {
          server,
          tool,
        });
      }
      return { ok: true, content: json({ server, tool: fullEntry(entry) }), meta: { server, tool, count: 1 } };
    }
    if (!regex) {
      return {
        ok: true,
        content: json({ server, tools: found.tools.map(fullEntry) }),
        meta: { server, count: found.tools.length },
      };
    }
  }

  if (regex) {
    const scope = server ? usable.filter((s) => s.name === server) : usable;
    const matches = scope.flatMap((s) =>
      s.tools
        .filter((x) => regex.test(x.name) || regex.test(x.description ?? ''))
        .map((x) => ({ server: s.name, ...shortEntry(x) })),
    );
    const meta = { pattern, count: matches.length };
    if (!matches.length) {
      const names = usable.map((s) => s.name).join(', ') || '(none)';
      return { ok: true, content: `No tools match /${pattern}/. Usable servers: ${names}`, meta };
    }
    return { ok: true, content: json({ matches }), meta };
  }

  if (!usable.length) {
    return fail(
      catalog.servers.length ? `No MCP server is ready right now. ${configured}` : 'No MCP servers are configured.',
      'mcp_query',
      { count: 0 },
    );
  }
  const count = usable.reduce((sum, s) => sum + s.tools.length, 0);
  return {
    ok: true,
    content: json({ servers: usable.map((s) => ({ server: s.name, tools: s.tools.map(shortEntry) })) }),
    meta: { count },
  };
}

const STATE_TEXTS: Record<string, (name: string, detail?: string) => string> = {
  needs_approval: (n) =>
    `The configuration of ${q(n)} has not been authorized to run yet. Ask the user to open the MCP page (MCP in the sidebar), review the command it will run and authorize it, then try again.`,
  disabled: (n) => `${q(n)} was turned off by the user. To use it, the user has to turn it back on in Settings.`,
  unsupported: (n) =>
    `${q(n)} uses HTTP transport, but the device executing it still runs an older client without HTTP support. Ask the user to upgrade that device; do not work around it.`,
  error: (n, detail) =>
    `${q(n)} failed to start: ${detail || 'unknown reason'}. Do not retry; report this error to the user.`,
};

export async function callMcpToolTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const server = text(args.server).trim();
  const tool = text(args.tool).trim();
  if (!server || !tool) return fail('Both server and tool are required', 'bad_args');
  const rawArgs = args.arguments;
  const callArgs =
    rawArgs && typeof rawArgs === 'object' && !Array.isArray(rawArgs) ? (rawArgs as Record<string, unknown>) : {};

  const { mcp } = context.services;
  await mcp.prefs.load();
  const scope = await catalogScope(context);
  const catalog = await loadMcpCatalog(here(context), { ...scope, connect: true });
  if (mcp.prefs.isManualOnly(server) && !(context.explicitMcpServers ?? []).includes(server)) {
    return fail(
      `${q(server)} is set to manual use: it only joins a conversation after the user picks it in the composer. Do not work around it with another tool — if this task needs it, tell the user to pick that server.`,
      'mcp_manual_only',
    );
  }
  const info = catalog.servers.find((s) => s.name === server);
  if (!info) {
    const names = catalog.servers.map((s) => s.name).join(', ');
    return fail(
      names ? `No MCP server named ${q(server)}. Configured: ${names}` : 'No MCP servers are configured.',
      'unknown_server',
    );
  }
  if (info.state !== 'ready' && info.state !== 'starting') {
    const describe = STATE_TEXTS[info.state];
    return fail(
      describe ? describe(server, info.detail) : `${q(server)} is currently unavailable (${info.state}).`,
      info.state,
    );
  }
  if (!mcp.prefs.isToolEnabled(server, tool)) {
    return fail(
      `${tool} on ${q(server)} was turned off by the user on the MCP page and cannot be called. Do not work around it with another tool — if this task truly needs it, tell the user to turn it on there.`,
      'tool_disabled',
    );
  }

  const description = text(args.description).trim();
  const approved = await context.services.approvals.actions.request(
    {
      kind: 'mcp',
      sessionId: context.sessionId,
      toolId: context.toolId ?? '',
      title: t('mcp:approval.callTitle', { server, tool }),
      consequence: description || t('mcp:approval.callConsequence', { server, tool }),
      detail: [
        `${t('mcp:approval.serverLine')}: ${server} (${info.source ?? ''})`,
        `${t('mcp:approval.toolLine')}: ${tool}`,
        `${t('mcp:approval.argumentsLine')}:`,
        json(callArgs),
      ].join('\n'),
    },
    context.signal,
    context.hookApproval,
  );
  if (!approved) {
    return fail(
      `The user did not approve calling ${server}·${tool}. Do not retry with different arguments; ask what they want to do.`,
      'rejected',
    );
  }
  try {
    const result = await callMcpTool(here(context), {
      ...scope,
      server,
      tool,
      args: callArgs,
      ...(context.signal ? { signal: context.signal } : {}),
    });
    return renderMcpResult(server, tool, result);
  } catch (error) {
    return fail(errorText(error), errorText(error), { server, tool });
  }
}

/** The model's view of an MCP tool result: texts, images attached, other blocks counted. */
export function renderMcpResult(server: string, tool: string, result: unknown): ToolResult {
  const label = `${server}·${tool}`;
  if (!result || typeof result !== 'object' || Array.isArray(result)) {
    return fail(`${label} returned a result that could not be parsed`, 'mcp_tool_error', { server, tool });
  }
  const record = result as { content?: unknown; structuredContent?: unknown; isError?: unknown };
  const parts: string[] = [];
  const images: ToolImage[] = [];
  let audio = 0;
  let resources = 0;
  for (const block of Array.isArray(record.content) ? record.content : []) {
    if (!block || typeof block !== 'object') continue;
    const b = block as { type?: unknown; text?: unknown; data?: unknown; mimeType?: unknown };
    if (b.type === 'text' && typeof b.text === 'string' && b.text.trim()) parts.push(b.text);
    else if (b.type === 'image' && typeof b.data === 'string') {
      const url = b.data.startsWith('data:')
        ? b.data
        : `data:${typeof b.mimeType === 'string' && b.mimeType ? b.mimeType : 'image/png'};base64,${b.data}`;
      images.push({ url, detail: 'high', alt: `[image ${images.length + 1} returned by ${label}]` });
    } else if (b.type === 'audio') audio += 1;
    else if (b.type === 'resource' || b.type === 'resource_link') resources += 1;
  }
  if (images.length) parts.push(`(Plus ${images.length} image(s), attached to this call's result as images)`);
  if (audio) parts.push(`(${audio} audio block(s) returned; audio cannot be read here)`);
  if (resources) parts.push(`(${resources} resource reference(s) returned)`);
  if (record.structuredContent !== undefined && record.structuredContent !== null) {
    parts.push(`structuredContent:\n${json(record.structuredContent)}`);
  }
  const isError = record.isError === true;
  const content =
    parts.join('\n\n').trim() ||
    (isError
      ? `${label} reported an error without any explanation`
      : `${label} finished without returning any content`);
  const meta: Record<string, unknown> = { server, tool };
  if (images.length) meta.imageCount = images.length;
  if (isError) meta.mcpError = true;
  return {
    ok: !isError,
    content,
    ...(isError ? { error: 'mcp_tool_error' } : {}),
    ...(images.length ? { images } : {}),
    meta,
  };
}

/** One sentence about a server's state after a write, for the model. */
export function describeMcpServerState(info: McpServerInfo | undefined): string {
  const heading = q('MCP servers');
  if (!info) return `It will start at the beginning of the next turn; see the ${heading} section for its state.`;
  switch (info.state) {
    case 'ready': {
      if (!info.tools.length) return 'Started, but it exposes no tools.';
      const names = info.tools.slice(0, 8).map((x) => x.name);
      const rest = info.tools.length - names.length;
      return `Started; ${info.tools.length} tool(s) available: ${names.join(', ')}${rest > 0 ? ` …+${rest}` : ''}.`;
    }
    case 'error':
      return `But it failed to start: ${info.detail || 'unknown reason'}. This is a configuration or environment problem — fix it based on this reason and write the config again; the full logs are on the MCP page (sidebar) → View logs.`;
    case 'starting':
      return `It is still starting in the background (npx downloads the package on first run); the user does not need to refresh or restart. The ${heading} section of the next turn will show the result.`;
    case 'disabled':
      return 'But the user turned it off earlier, so it will not start — it has to be turned back on on the MCP page (sidebar) first.';
    case 'needs_approval':
      return 'But it has not been authorized on this device yet, so it will not start — ask the user to authorize it on the MCP page (sidebar).';
    default:
      return `Current state: ${info.state}.`;
  }
}

export const MCP_WAIT_STEP_MS = 500;
export const MCP_WAIT_LIMIT_MS = 6000;

/** The server's catalog entry once it is past "starting", or after 6 s, or when aborted. */
export async function waitForMcpServer(
  computer: McpComputer,
  name: string,
  scope: McpScope,
  signal?: AbortSignal,
): Promise<McpServerInfo | undefined> {
  let info = (await loadMcpCatalog(computer, { ...scope, connect: true })).servers.find((s) => s.name === name);
  for (let waited = 0; info?.state === 'starting' && waited < MCP_WAIT_LIMIT_MS && !signal?.aborted;) {
    await abortableDelay(MCP_WAIT_STEP_MS, signal);
    waited += MCP_WAIT_STEP_MS;
    if (signal?.aborted) break;
    info = (await loadMcpCatalog(computer, { ...scope, connect: true })).servers.find((s) => s.name === name);
  }
  return info;
}

function configFromArgs(args: Record<string, unknown>): McpServerFields {
  const config: McpServerFields = {};
  for (const key of ['command', 'url', 'cwd'] as const) if (typeof args[key] === 'string') config[key] = args[key];
  if (Array.isArray(args.args)) config.args = args.args.filter((a): a is string => typeof a === 'string');
  for (const key of ['env', 'headers'] as const) {
    const value = args[key];
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      config[key] = Object.fromEntries(
        Object.entries(value as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === 'string'),
      );
    }
  }
  return config;
}

export async function mcpManageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const action = text(args.action).trim();
  const name = text(args.name).trim();
  if (!name) return fail('name is required', 'bad_args');

  if (action === 'set_invocation') {
    const invocation = text(args.invocation).trim();
    if (invocation !== 'auto' && invocation !== 'manual') {
      return fail(`set_invocation requires invocation:${q('auto')} or ${q('manual')}`, 'bad_args');
    }
    await context.services.mcp.prefs.setServerManualOnly(name, invocation === 'manual');
    return {
      ok: true,
      content:
        invocation === 'manual'
          ? `${q(name)} is now manual: ${MANUAL_MCP_NOTE}`
          : `${q(name)} is now automatic: it is listed in every conversation's MCP catalog again.`,
      meta: { server: name, invocation },
    };
  }
  if (action !== 'add' && action !== 'remove') {
    return fail(`Unknown action: ${action} (add / remove / set_invocation)`, 'bad_args');
  }

  const scope: McpConfigScope = args.scope === 'project' ? 'project' : 'global';
  let directory: string | undefined;
  if (scope === 'project') {
    const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
    if (!workspace || workspace.roots.length === 0) {
      return fail(
        `This session is not bound to a workspace, so project-level config cannot be written. Bind a workspace first, or use scope:${q('global')}.`,
        'no_workspace',
      );
    }
    try {
      directory = pickProjectRoot(workspace, args.root, 'this server config');
    } catch (error) {
      return fail(errorText(error), 'root_required');
    }
  }
  const scopeLabel = scope;
  const request = (payload: { title: string; consequence: string; detail: string; confirmLabel: string }) =>
    context.services.approvals.actions.request(
      { kind: 'mcp_config', sessionId: context.sessionId, toolId: context.toolId ?? '', ...payload },
      context.signal,
      context.hookApproval,
    );

  if (action === 'remove') {
    const approved = await request({
      title: t('mcp:approval.removeTitle', { name }),
      consequence: t('mcp:approval.removeConsequence', { scope: t(`mcp:approval.scope.${scopeLabel}`) }),
      detail: t('mcp:approval.removeDetail', { name }),
      confirmLabel: t('mcp:approval.removeConfirm'),
    });
    if (!approved) return fail(`The user did not approve removing ${q(name)}.`, 'rejected');
    try {
      const removed = await removeMcpServer(localNative, {
        scope,
        ...(directory ? { workspace: directory } : {}),
        name,
      });
      return {
        ok: true,
        content: removed.removed
          ? `Removed ${q(name)} from ${removed.path}.`
          : `${removed.path} did not contain ${q(name)}; nothing changed.`,
        meta: { server: name },
      };
    } catch (error) {
      return fail(errorText(error), 'mcp_config_write', { server: name });
    }
  }

  const config = configFromArgs(args);
  if (!config.command?.trim() && !config.url?.trim()) {
    return fail(
      'Provide either command (a local command) or url (a Streamable HTTP endpoint); one of the two is required.',
      'bad_args',
    );
  }
  let existing: McpServerFields | undefined;
  try {
    existing = await readMcpServerConfig(localNative, scope, directory, name);
  } catch (error) {
    return fail(errorText(error), 'mcp_config_write', { server: name });
  }
  const preview = mergeMcpCredentials(existing, config);
  const isUrl = !!config.url?.trim();
  const preserved = isUrl ? preview.preservedHeaders : preview.preservedEnv;
  const replacing = existing !== undefined;
  const scopeText = t(`mcp:approval.scope.${scopeLabel}`);
  let consequence = isUrl
    ? t('mcp:approval.addConsequenceUrl', { scope: scopeText }) +
      (Object.keys(preview.config.headers ?? {}).length ? t('mcp:approval.addConsequenceHeaders') : '')
    : t('mcp:approval.addConsequenceCommand');
  if (replacing) consequence = t('mcp:approval.replacePrefix') + consequence;
  const approved = await request({
    title: t(replacing ? 'mcp:approval.updateTitle' : 'mcp:approval.addTitle', { name }),
    consequence,
    detail: describeMcpConfig(name, preview.config, preserved),
    confirmLabel: t(replacing ? 'mcp:approval.updateConfirm' : 'mcp:approval.addConfirm'),
  });
  if (!approved) {
    return fail(
      `The user did not approve ${replacing ? 'updating' : 'adding'} ${q(name)}. Do not retry with a different spelling; ask about their concern.`,
      'rejected',
    );
  }
  let written;
  try {
    written = await upsertMcpServer(here(context), {
      scope,
      ...(directory ? { workspace: directory } : {}),
      name,
      config,
      trust: true,
      mergeCredentials: true,
    });
    const invocation = text(args.invocation).trim();
    if (invocation === 'auto' || invocation === 'manual')
      await context.services.mcp.prefs.setServerManualOnly(name, invocation === 'manual');
  } catch (error) {
    return fail(errorText(error), 'mcp_config_write', { server: name });
  }
  const info = await waitForMcpServer(here(context), name, await catalogScope(context), context.signal);

  const sentences: string[] = [
    `${written.replaced ? 'Updated' : 'Added'} ${q(name)}, written to ${written.path}${written.trusted ? ' and authorized' : ''}.`,
  ];
  const kept: string[] = [];
  if (written.preservedEnv.length) kept.push(`environment variable(s) ${written.preservedEnv.join(', ')}`);
  if (written.preservedHeaders.length) kept.push(`HTTP header(s) ${written.preservedHeaders.join(', ')}`);
  if (kept.length) {
    sentences.push(
      `The existing ${kept.join(' and ')} were preserved (values untouched; to drop one, remove and then add again).`,
    );
  }
  sentences.push(describeMcpServerState(info));
  const hasCredentials =
    Object.keys(config.env ?? {}).length || Object.keys(config.headers ?? {}).length || kept.length;
  if (!hasCredentials) {
    sentences.push(
      `(If this server needs credentials, remind the user to add the ${isUrl ? 'HTTP headers' : 'environment variables'} on the MCP page.)`,
    );
  }
  if (context.services.mcp.prefs.isManualOnly(name)) sentences.push(MANUAL_MCP_NOTE);
  return {
    ok: true,
    content: sentences.filter(Boolean).join(' '),
    meta: { server: name, ...(info ? { state: info.state } : {}) },
  };
}
