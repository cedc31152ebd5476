/**
 * hook_manage: the model lists, inspects, creates, updates, removes, enables, disables, dry-runs
 * and audits hooks. Definition changes need the user's approval (kind "hooks") and are trusted as
 * approved; enable and disable apply at once and trust nothing, so enabling a hook nobody trusted
 * leaves it waiting.
 */
import { localNative } from '../../core/host/callNative';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { pickProjectRoot } from '../tools/memoryTools';
import { hookToDisk, loadMergedHooks, updateHooksFileWith, type HooksByEvent, type MergedHooks } from './hookFiles';
import { validateCondition, validateMatcher } from './hookMatch';
import { runSingleHook } from './hookRun';
import { notifyConfigChange, updateHooksFile } from './hookRuntime';
import { sampleHookPayload } from './hookSamples';
import { HOOK_EVENTS, type HookDefinition, type HookEventName, type HookSource } from './hookTypes';

const ACTIONS = ['list', 'inspect', 'create', 'update', 'remove', 'enable', 'disable', 'test', 'logs'];
const BUILTIN_ACTIONS = new Set(['notify', 'append_log', 'deny', 'ask', 'inject_context']);
const EVENT_SET = new Set<string>(HOOK_EVENTS);

const ok = (content: string, meta?: Record<string, unknown>): ToolResult => ({
  ok: true,
  content,
  ...(meta ? { meta } : {}),
});
const fail = (content: string, error = 'invalid_hook_action'): ToolResult => ({ ok: false, content, error });
const q = (text: string) => `"${text}"`;

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() ? value : undefined;
}

/** The record of a definition argument, or the reason it is refused. */
export function normalizeHookDefinition(raw: unknown, defaultId: string): HookDefinition | string {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return 'definition must be an object';
  const d = raw as Record<string, unknown>;
  const type = d.type === 'builtin' || d.type === 'prompt' ? d.type : 'command';
  const hook: HookDefinition = { id: nonBlank(d.id)?.trim() ?? defaultId, type };
  if (d.enabled === false) hook.enabled = false;
  for (const [key, field] of [
    ['name', 'name'],
    ['matcher', 'matcher'],
    ['if', 'if'],
    ['command', 'command'],
    ['command_windows', 'commandWindows'],
    ['prompt', 'prompt'],
    ['model', 'model'],
    ['status_message', 'statusMessage'],
  ] as const) {
    const value = nonBlank(d[key]);
    if (value) hook[field] = value;
  }
  if (typeof d.action === 'string' && BUILTIN_ACTIONS.has(d.action)) hook.action = d.action as HookDefinition['action'];
  if (typeof d.params === 'object' && d.params !== null && !Array.isArray(d.params))
    hook.params = d.params as Record<string, unknown>;
  if (typeof d.timeout === 'number' && d.timeout > 0) hook.timeout = d.timeout;
  if (d.fail_closed === true) hook.failClosed = true;
  if (d.async === true) hook.async = true;
  if (d.once === true) hook.once = true;
  if (d.loop_limit === null || typeof d.loop_limit === 'number') hook.loopLimit = d.loop_limit;
  if (type === 'command' && !hook.command && !hook.commandWindows)
    return 'a command hook needs `command` or `command_windows` (at least one)';
  if (type === 'builtin' && !hook.action)
    return 'a builtin hook needs `action`: notify | append_log | deny | ask | inject_context';
  if (type === 'prompt' && !hook.prompt)
    return 'a prompt hook needs a non-empty `prompt` (the judgment instruction). Remember: every trigger is a real billed model call — keep matcher/if narrow.';
  const matcherProblem = validateMatcher(hook.matcher);
  if (matcherProblem) return `matcher is not a valid JS regex: ${matcherProblem}`;
  const ifProblem = validateCondition(hook.if);
  if (ifProblem) return `\`if\` is not valid (${ifProblem}); expected e.g. run_shell(git *) or edit(*.ts)`;
  return hook;
}

/** The definition as the tool's snake_case arguments, for an update's overlay. */
function hookDefinitionArgs(hook: HookDefinition): Record<string, unknown> {
  return hookToDisk(hook);
}

interface Found {
  event: HookEventName;
  hook: HookDefinition;
}

function findHook(byEvent: HooksByEvent, id: string, scope?: HookSource): Found | ToolResult {
  const found: Found[] = [];
  for (const event of HOOK_EVENTS) {
    for (const hook of byEvent[event] ?? []) {
      if (hook.id === id && (!scope || hook.source === scope)) found.push({ event, hook });
    }
  }
  const first = found[0];
  if (found.length > 1 && found.every((f) => f.event === first!.event && f.hook.sourcePath === first!.hook.sourcePath))
    return fail(
      `Hook id ${q(id)} is used by ${found.length} entries of ${first!.event} in ${first!.hook.sourcePath ?? ''}, so it does not say which one. Ask the user to give each entry an id of its own in that file.`,
      'hook_not_found',
    );
  if (found.length > 1)
    return fail(
      `Hook id ${q(id)} exists in more than one place (${found.map((f) => `${f.hook.source}/${f.event}`).join(', ')}). Pass scope=${q('user')} or scope=${q('project')} to disambiguate.`,
      'hook_not_found',
    );
  if (!found.length)
    return fail(
      `No hook with id ${q(id)}${scope ? ` in ${scope} scope` : ''}. Run hook_manage(action=${q('list')}) first — ids only come from there.`,
      'hook_not_found',
    );
  return found[0]!;
}

export function hookLine(hook: HookDefinition, event: HookEventName): string {
  const parts = [
    `${hook.enabled === false ? '[OFF]' : '[on ]'} ${hook.id}`,
    `event=${event}`,
    `source=${hook.source ?? 'user'}`,
  ];
  parts.push(`matcher=${hook.matcher ?? '*'}`);
  if (hook.if) parts.push(`if=${hook.if}`);
  if (hook.type === 'command') parts.push(`command=${(hook.command ?? hook.commandWindows ?? '').slice(0, 80)}`);
  else if (hook.type === 'prompt')
    parts.push(`prompt=${(hook.prompt ?? '').slice(0, 60)}${hook.model ? ` model=${hook.model}` : ''}`);
  else parts.push(`builtin=${hook.action ?? ''}`);
  if (hook.async) parts.push('async');
  if (hook.once) parts.push('once');
  if (hook.failClosed) parts.push('fail_closed');
  if (hook.name) parts.push(`name=${hook.name}`);
  return parts.join(' · ');
}

function rendered(event: HookEventName, hook: HookDefinition): string {
  return JSON.stringify({ [event]: [hookToDisk(hook)] }, null, 2);
}

function scopeOf(args: Record<string, unknown>): HookSource | undefined {
  return args.scope === 'user' || args.scope === 'project' ? args.scope : undefined;
}

/** The smallest "<event>-N" not yet used as an id in that file (the Hooks page picks the same way). */
function defaultHookId(event: HookEventName, byEvent: HooksByEvent, source: HookSource, root?: string): string {
  const used = new Set(
    HOOK_EVENTS.flatMap((e) => byEvent[e] ?? [])
      .filter((h) => h.source === source && (source === 'user' || h.workspaceRoot === root))
      .map((h) => h.id),
  );
  let n = 1;
  while (used.has(`${event.toLowerCase()}-${n}`)) n++;
  return `${event.toLowerCase()}-${n}`;
}

async function loadFor(context: ToolContext): Promise<{ merged: MergedHooks; roots: string[] }> {
  const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
  const roots = workspace?.roots.map((r) => r.path) ?? [];
  return { merged: await loadMergedHooks(localNative, roots), roots };
}

function fileOf(hook: HookDefinition): [HookSource, string | undefined] {
  const source = hook.source ?? 'user';
  return [source, source === 'project' ? hook.workspaceRoot : undefined];
}

export async function hookManageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const action = typeof args.action === 'string' ? args.action : '';
  if (!ACTIONS.includes(action)) return fail(`action must be one of: ${ACTIONS.join(', ')}`);
  const scope = scopeOf(args);
  const hookId = nonBlank(args.hook_id)?.trim();
  const { merged, roots } = await loadFor(context);

  if (action === 'list') {
    const lines = HOOK_EVENTS.flatMap((event) => (merged.byEvent[event] ?? []).map((h) => hookLine(h, event)));
    const blocks = [lines.length ? `Hooks (${lines.length}):\n${lines.join('\n')}` : 'No hooks configured yet.'];
    const warnings = merged.warnings.flatMap((w) => w.messages.map((m) => `[config warning] ${w.path}: ${m}`));
    if (warnings.length) blocks.push(warnings.join('\n'));
    let scopes =
      'Scopes: user = ~/.quorvik/hooks.json (this machine), project = <directory>/.quorvik/hooks.json (goes into git).';
    if (!roots.length) scopes += ' No workspace bound to this session, so only user scope is available.';
    if (roots.length > 1)
      scopes += ` This workspace has ${roots.length} directories; project hooks live per directory, so pass \`root\` when creating one.`;
    blocks.push(scopes);
    return ok(blocks.join('\n\n'), { count: lines.length });
  }

  if (action === 'logs') {
    const core = context.services.hookRuntime?.core;
    const event = typeof args.event === 'string' && EVENT_SET.has(args.event) ? args.event : undefined;
    const limit = Math.min(50, Math.max(1, typeof args.limit === 'number' ? Math.floor(args.limit) : 20));
    const entries = (core?.runLog ?? [])
      .filter((e) => (!hookId || e.hookId === hookId) && (!event || e.event === event))
      .slice(-limit)
      .reverse();
    if (!entries.length) return ok('No hook runs recorded yet (the log is in-memory and per app launch).');
    const lines = entries.map((e) => {
      const out = e.output;
      const result = out
        ? (out.permission ?? out.decision ?? (out.continue === false ? 'block' : 'observe'))
        : e.ok
          ? 'observe'
          : 'error';
      return `${new Date(e.at).toISOString()} · ${e.event} · ${e.hookName ?? e.hookId} · ${result} · ${e.durationMs}ms${e.error ? ` · ${e.error}` : ''}`;
    });
    return ok(`Recent hook runs (${entries.length}):\n${lines.join('\n')}`);
  }

  if (action === 'create') {
    const event = typeof args.event === 'string' && EVENT_SET.has(args.event) ? (args.event as HookEventName) : null;
    if (!event) return fail(`event must be one of: ${HOOK_EVENTS.join(', ')}`);
    const source = scope ?? 'user';
    let root: string | undefined;
    if (source === 'project') {
      const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
      if (!workspace) return fail('project scope needs a workspace bound to this session');
      try {
        root = pickProjectRoot(workspace, args.root, 'this hook');
      } catch (error) {
        return fail(error instanceof Error ? error.message : String(error), 'root_required');
      }
    }
    const hook = normalizeHookDefinition(args.definition, defaultHookId(event, merged.byEvent, source, root));
    if (typeof hook === 'string') return fail(hook);
    const taken = HOOK_EVENTS.some((e) =>
      (merged.byEvent[e] ?? []).some(
        (h) => h.id === hook.id && h.source === source && (source === 'user' || h.workspaceRoot === root),
      ),
    );
    if (taken)
      return fail(`hook id ${q(hook.id)} already exists in ${source} scope; use action=${q('update')} instead`);
    const approved = await context.services.approvals.actions.request(
      {
        kind: 'hooks',
        sessionId: context.sessionId,
        toolId: context.toolId ?? '',
        title: `Create Hook (${event})`,
        consequence:
          source === 'project'
            ? `Writes it to the project's ${root}/.quorvik/hooks.json (tracked by git); from then on every ${event} event runs it.`
            : `Writes it to ~/.quorvik/hooks.json; from then on every ${event} event in every session on this machine runs it.`,
        detail: rendered(event, hook),
        confirmLabel: 'Write',
      },
      context.signal,
      context.hookApproval,
    );
    if (!approved)
      return ok('The user declined to install this hook. Ask what they want changed instead of retrying as-is.', {
        approved: false,
      });
    const path = await updateHooksFile(
      localNative,
      context.services.hookRuntime?.trust ?? null,
      source,
      root,
      (hooks) => ({
        ...hooks,
        [event]: [...(hooks[event] ?? []), hook],
      }),
    );
    return ok(
      `Hook ${q(hook.id)} installed to ${path}. Now dry-run it once with hook_manage(action=${q('test')}, hook_id=${q(hook.id)}) and show the user the decision it returns.`,
      { id: hook.id, event, path },
    );
  }

  if (!hookId) return fail('hook_id is required');
  const found = findHook(merged.byEvent, hookId, scope);
  if ('ok' in found) return found;
  const { event, hook } = found;
  const [source, root] = fileOf(hook);

  if (action === 'inspect') {
    return ok(`${hookLine(hook, event)}\nfile: ${hook.sourcePath ?? ''}\n\n${rendered(event, hook)}`, {
      event,
      source,
    });
  }

  if (action === 'update' || action === 'remove') {
    let next: HookDefinition | undefined;
    if (action === 'update') {
      const overlay = (args.definition ?? args.patch) as unknown;
      const base = hookDefinitionArgs(hook);
      const normalized = normalizeHookDefinition(
        { ...base, ...(typeof overlay === 'object' && overlay !== null ? overlay : {}), id: hook.id },
        hook.id,
      );
      if (typeof normalized === 'string') return fail(normalized);
      next = normalized;
    }
    const label = q(hook.name ?? hook.id);
    const path = hook.sourcePath ?? '';
    const approved = await context.services.approvals.actions.request(
      {
        kind: 'hooks',
        sessionId: context.sessionId,
        toolId: context.toolId ?? '',
        title: action === 'update' ? `Edit Hook ${label}` : `Delete Hook ${label}`,
        consequence:
          action === 'update'
            ? `Overwrites this definition in ${path}.`
            : `Removes this entry from ${path}; deletion cannot be undone (if the file is in git, it can be recovered from history).`,
        detail: next
          ? `Current definition:\n${rendered(event, hook)}\nNew definition:\n${rendered(event, next)}`
          : rendered(event, hook),
        confirmLabel: action === 'update' ? 'Overwrite' : 'Delete',
        ...(action === 'remove' ? { destructive: true } : {}),
      },
      context.signal,
      context.hookApproval,
    );
    if (!approved)
      return ok('The user declined this change. Ask what they want instead; do not retry unchanged.', {
        approved: false,
      });
    const written = await updateHooksFile(
      localNative,
      context.services.hookRuntime?.trust ?? null,
      source,
      root,
      (hooks) => {
        const list = (hooks[event] ?? []).flatMap((h) => (h.id !== hook.id ? [h] : next ? [next] : []));
        if (list.length) hooks[event] = list;
        else delete hooks[event];
        return hooks;
      },
    );
    return ok(`Hook ${q(hook.id)} ${action === 'update' ? 'updated in' : 'removed from'} ${written}.`, {
      id: hook.id,
      event,
      path: written,
    });
  }

  if (action === 'enable' || action === 'disable') {
    const enabled = action === 'enable';
    if ((hook.enabled !== false) === enabled)
      return ok(`Hook ${q(hook.id)} is already ${enabled ? 'enabled' : 'disabled'}.`);
    // Not approved by the user: the rewrite trusts nothing.
    const write = await updateHooksFileWith(localNative, source, root, (hooks) => ({
      ...hooks,
      [event]: (hooks[event] ?? []).map((h) => (h.id === hook.id ? { ...h, enabled } : h)),
    }));
    notifyConfigChange('hooks', `${source} hooks.json written (${write.path})`, root);
    return ok(
      `Hook ${q(hook.id)} ${enabled ? 'enabled' : 'disabled'}. This is reversible any time (here or on the Hooks page in the left rail).`,
      { id: hook.id, enabled },
    );
  }

  // test
  const runtime = context.services.hookRuntime;
  if (runtime && !(await runtime.trust.allows(event, hook)))
    return fail(
      `Hook ${q(hook.id)} waits for the user's review (it is new or changed and not trusted on this computer), so it is not run. Ask the user to review it on the Hooks page.`,
      'hook_not_trusted',
    );
  const given = typeof args.payload === 'object' && args.payload !== null && !Array.isArray(args.payload);
  const last = args.use_last !== false ? runtime?.core.lastHookPayload.get(event) : undefined;
  const payload = given ? (args.payload as Record<string, unknown>) : (last ?? sampleHookPayload(event));
  const origin = given ? 'caller-provided' : last ? 'last real payload from the run log' : 'synthetic sample';
  const run = await runSingleHook(hook, event, payload, context.signal, runtime?.core.runDeps);
  const lines = [
    `Dry-run of ${q(hook.id)} (${event}, payload: ${origin}).`,
    run.ok ? 'outcome: ok' : `outcome: FAILED${run.timedOut ? ' (timeout)' : ''}${run.error ? ` — ${run.error}` : ''}`,
    `duration: ${run.durationMs}ms${run.exitCode !== undefined ? ` · exit ${run.exitCode}` : ''}`,
    run.output && Object.keys(run.output).length
      ? `decision: ${JSON.stringify(run.output)}`
      : 'decision: (none — this hook would not affect the action)',
  ];
  if (run.stdoutPreview) lines.push(`stdout:\n${run.stdoutPreview}`);
  if (run.stderrPreview) lines.push(`stderr:\n${run.stderrPreview}`);
  lines.push(
    'Note: the decision was NOT applied to anything (dry-run), but a command hook script itself really ran — any side effects inside the script did happen.',
  );
  return ok(lines.join('\n'), { decision: run.output ?? null, exitCode: run.exitCode ?? null });
}
