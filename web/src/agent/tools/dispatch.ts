/** Between the agent loop and the tool implementations: hooks around a call, routing, failures. */
import type { ToolResult } from '../turn';
import { activeHooks, hookLabel, type HookContext } from '../hooks';
import { TOOL_NAME_HINTS, resolveToolAlias } from './arguments';
import { NoWorkspaceError, type ToolContext } from './context';
import { makeHookToolPayload, mergeHookUpdatedInput } from './recordPoints';
import { TOOL_SCHEMAS } from './schemas';
import { TOOL_IMPLEMENTATIONS } from './implementations';

export const PURE_TOOLS: ReadonlySet<string> = new Set([
  'read_file',
  'grep',
  'glob',
  'list_dir',
  'memory_search',
  'session_read',
  'search_web',
  'open_url',
  'quorvik_usage',
  'get_mcp_tools',
  'task_output',
  'monitor',
]);

export function toolEffectClass(name: string): 'pure' | 'effectful' {
  return PURE_TOOLS.has(name) ? 'pure' : 'effectful';
}

export function unknownToolResult(name: string, available: string[]): ToolResult {
  const key = name.toLowerCase().replace(/[^a-z]/g, '');
  const hint = TOOL_NAME_HINTS[key];
  const offered = available.filter((tool) => TOOL_SCHEMAS[tool]);
  let text = `This runtime has no tool named ${name}.`;
  if (hint) text += ` Use instead: ${hint}.`;
  if (offered.length) text += ` Tools available this turn: ${offered.join(', ')}.`;
  text += ' Do not call tool names that are not on the list.';
  return { ok: false, content: text, error: text, meta: { requested: name, available } };
}

export async function executeTool(
  name: string,
  args: Record<string, unknown>,
  context: ToolContext,
): Promise<ToolResult> {
  try {
    const implementation = TOOL_IMPLEMENTATIONS[name];
    if (!implementation || !context.availableTools.includes(name))
      return unknownToolResult(name, context.availableTools);
    return await implementation(args, context);
  } catch (error) {
    if (error instanceof NoWorkspaceError) {
      context.services.requestWorkspace();
      return { ok: false, content: error.message, error: 'need_workspace' };
    }
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: message, error: message };
  }
}

async function hookContextOf(context: ToolContext): Promise<HookContext> {
  const hookContext: HookContext = { sessionId: context.sessionId, model: context.model };
  if (context.signal) hookContext.signal = context.signal;
  if (context.sessionId.includes('#sub-')) hookContext.subagentType = 'subagent';
  try {
    const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
    if (workspace) {
      hookContext.workspaceId = workspace.id;
      hookContext.workspaceRoot = workspace.roots[0]?.path;
      hookContext.workspaceRoots = workspace.roots.map((root) => root.path);
    }
  } catch {
    // Hooks still run without workspace facts.
  }
  return hookContext;
}

function firstOf(...lists: (string[] | undefined)[]): string | undefined {
  for (const list of lists) {
    const found = list?.find((text) => text.trim());
    if (found) return found;
  }
  return undefined;
}

export async function runToolWithHooks(
  calledName: string,
  calledArgs: Record<string, unknown>,
  context: ToolContext,
): Promise<ToolResult> {
  const result = await runHookedTool(calledName, calledArgs, context);
  const verdicts =
    context.toolId && context.services.reviewVerdicts ? context.services.reviewVerdicts(context.toolId) : [];
  return verdicts.length ? { ...result, meta: { ...(result.meta ?? {}), guardian: verdicts } } : result;
}

async function runHookedTool(
  calledName: string,
  calledArgs: Record<string, unknown>,
  context: ToolContext,
): Promise<ToolResult> {
  let { name, args } = resolveToolAlias(calledName, calledArgs);
  const engine = activeHooks(context.services.hooks, context.sessionId);
  if (!engine) return executeTool(name, args, context);
  const hookContext = await hookContextOf(context);
  const prePayload = makeHookToolPayload(name, args, context.toolId);
  const pre = await engine.dispatch('PreToolUse', {
    matchValue: name,
    toolInput: prePayload.tool_input,
    context: hookContext,
    payload: prePayload,
  });
  if (pre?.permission === 'deny') {
    const reason =
      firstOf(pre.agentMessages, pre.userMessages) ?? 'This tool call was blocked by the hooks configuration';
    const label = hookLabel(pre);
    const content = label
      ? `Hook "${label}" blocked this operation: ${reason}`
      : `A hook blocked this operation: ${reason}`;
    const meta: Record<string, unknown> = { phase: 'hook_blocked', hookId: pre.hookId ?? label };
    if (pre.userMessages?.length) meta.hookMessage = pre.userMessages.join('\n');
    return { ok: false, content, error: 'hook_denied', meta };
  }
  let toolContext = context;
  if (pre?.permission === 'allow' || pre?.permission === 'ask')
    toolContext = { ...context, hookApproval: pre.permission };
  let rewrittenBy: string | undefined;
  if (pre?.updatedInput) {
    args = mergeHookUpdatedInput(name, args, pre.updatedInput);
    rewrittenBy = pre.hookId ?? hookLabel(pre);
  }
  const result = await executeTool(name, args, toolContext);
  const extra: Record<string, unknown> = {};
  if (rewrittenBy) extra.input_rewritten_by = rewrittenBy;
  if (result.ok) extra.tool_output = result.content.slice(0, 8000);
  else extra.error_message = result.error ?? result.content.slice(0, 2000);
  if (typeof result.meta?.exitCode === 'number') extra.exit_code = result.meta.exitCode;
  const postPayload = makeHookToolPayload(name, args, context.toolId, extra);
  const post = await engine.dispatch(result.ok ? 'PostToolUse' : 'PostToolUseFailure', {
    matchValue: name,
    toolInput: postPayload.tool_input,
    context: hookContext,
    payload: postPayload,
  });
  let out = result;
  if (result.ok && post) {
    if (post.block) {
      const label = hookLabel(post) ?? 'hooks';
      out = {
        ...out,
        content: `[Hook "${label}" blocked this tool result] ${firstOf(post.agentMessages) ?? 'The result was blocked by a hook'}`,
        meta: { ...(out.meta ?? {}), phase: 'hook_blocked', hookId: post.hookId ?? label },
      };
    } else if (typeof post.updatedOutput === 'string') {
      out = { ...out, content: post.updatedOutput };
    }
  }
  const contextEntries = [...(pre?.additionalContext ?? []), ...(post?.additionalContext ?? [])];
  if (contextEntries.length) {
    out = {
      ...out,
      content: `${out.content}\n\n<context_from_hooks>\n${contextEntries.join('\n---\n')}\n</context_from_hooks>`,
    };
  }
  return out;
}

const PURE_CANCEL: ToolResult = { ok: false, content: 'Cancelled', error: 'aborted' };
const EFFECTFUL_CANCEL: ToolResult = {
  ok: false,
  content: 'Cancelled by the user before this tool finished; whether its effect took place is unknown.',
  error: 'aborted',
};

/** After a stop, a pure tool is abandoned at once; an effectful one gets a grace period. */
export function watchLateStop(
  name: string,
  run: Promise<ToolResult>,
  signal: AbortSignal | undefined,
  graceMs = 3000,
  telemetry?: (event: string, payload: Record<string, unknown>) => void,
  now: () => number = Date.now,
): Promise<ToolResult> {
  if (!signal) return run;
  const effect = toolEffectClass(name);
  return new Promise<ToolResult>((resolve) => {
    let abandoned = false;
    let settled = false;
    let abortedAt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onAbort = () => {
      abortedAt = now();
      timer = setTimeout(
        () => {
          if (settled) return;
          abandoned = true;
          resolve(effect === 'pure' ? PURE_CANCEL : EFFECTFUL_CANCEL);
        },
        effect === 'pure' ? 0 : graceMs,
      );
    };
    if (signal.aborted) onAbort();
    else signal.addEventListener('abort', onAbort, { once: true });
    const settle = (result: ToolResult) => {
      settled = true;
      if (timer) clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
      if (abandoned) {
        telemetry?.('tool.stop_late', { tool: name, class: effect, settled_after_ms: now() - abortedAt });
        return;
      }
      resolve(result);
    };
    run.then(settle, (error: unknown) =>
      settle({ ok: false, content: error instanceof Error ? error.message : String(error), error: 'failed' }),
    );
  });
}
