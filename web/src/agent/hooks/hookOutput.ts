/** A hook's reply as a decision record, and the merge of every reply of one event. */
import {
  hookDisplayName,
  type HookDefinition,
  type HookOutput,
  type HookRun,
  type MergedHookOutcome,
} from './hookTypes';

export const HOOK_TEXT_LIMIT = 10_000;
export const HOOK_PREVIEW_LIMIT = 2_000;

export function truncateHookText(text: string, limit = HOOK_TEXT_LIMIT): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, limit)}\n[… ${text.length - limit} characters truncated …]`;
}

const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

function textField(value: unknown): string | undefined {
  return typeof value === 'string' ? truncateHookText(value) : undefined;
}

function nameList(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const list = value.filter((v): v is string => typeof v === 'string' && v.length > 0);
  return list.length ? list : undefined;
}

/** Keeps the known fields of the right types; everything else is dropped. */
export function normalizeHookOutput(raw: unknown): HookOutput {
  const out: HookOutput = {};
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return out;
  const r = raw as Record<string, unknown>;
  if (r.permission === 'allow' || r.permission === 'deny' || r.permission === 'ask') out.permission = r.permission;
  if (r.decision === 'allow' || r.decision === 'deny' || r.decision === 'pass' || r.decision === 'block')
    out.decision = r.decision;
  if (typeof r.continue === 'boolean') out.continue = r.continue;
  for (const key of ['user_message', 'agent_message', 'reason', 'additional_context', 'followup_message'] as const) {
    const value = textField(r[key]);
    if (value !== undefined) out[key] = value;
  }
  if (typeof r.updated_input === 'object' && r.updated_input !== null && !Array.isArray(r.updated_input))
    out.updated_input = r.updated_input as Record<string, unknown>;
  if (r.updated_output !== undefined && r.updated_output !== null)
    out.updated_output = truncateHookText(
      typeof r.updated_output === 'string' ? r.updated_output : JSON.stringify(r.updated_output),
    );
  if (typeof r.env === 'object' && r.env !== null && !Array.isArray(r.env)) {
    const env: Record<string, string> = {};
    for (const [name, value] of Object.entries(r.env)) {
      if (ENV_NAME.test(name) && typeof value === 'string') env[name] = value;
    }
    if (Object.keys(env).length) out.env = env;
  }
  const blocked = nameList(r.blocked_tools);
  if (blocked) out.blocked_tools = blocked;
  const allowed = nameList(r.allowed_tools);
  if (allowed) out.allowed_tools = allowed;
  return out;
}

export function isBlockingOutput(output: HookOutput | undefined): boolean {
  if (!output) return false;
  return (
    output.permission === 'deny' ||
    output.decision === 'deny' ||
    output.decision === 'block' ||
    output.continue === false
  );
}

/** "Hook "<name>" " — the prefix of the texts that name a hook. */
export function hookText(hook: Pick<HookDefinition, 'id' | 'name'>): string {
  return `Hook "${hookDisplayName(hook)}" `;
}

export function failClosedDeny(hook: HookDefinition, ending: string): HookOutput {
  return { permission: 'deny', decision: 'deny', continue: false, reason: `${hookText(hook)}${ending}` };
}

export function mergeHookOutcomes(list: { hook: HookDefinition; run: HookRun }[]): MergedHookOutcome {
  const merged: MergedHookOutcome = {
    userMessages: [],
    agentMessages: [],
    additionalContext: [],
    followups: [],
    outcomes: list.map((e) => e.run),
    matched: list.length,
    blocked: false,
  };
  let ask: HookDefinition | undefined;
  let allow: HookDefinition | undefined;
  let env: Record<string, string> | undefined;
  let blockedTools: Set<string> | undefined;
  let allowedTools: Set<string> | undefined;
  for (const { hook, run } of list) {
    const out = run.output;
    if (!out) continue;
    const blocking = isBlockingOutput(out);
    if (out.user_message) merged.userMessages.push(out.user_message);
    if (out.agent_message) merged.agentMessages.push(out.agent_message);
    else if (blocking && out.reason) merged.agentMessages.push(out.reason);
    if (out.additional_context) merged.additionalContext.push(out.additional_context);
    if (out.followup_message) merged.followups.push({ message: out.followup_message, hook });
    if (out.updated_input && !merged.updatedInput) merged.updatedInput = { value: out.updated_input, hook };
    if (out.updated_output !== undefined && !merged.updatedOutput)
      merged.updatedOutput = { value: out.updated_output, hook };
    if (out.env) env = { ...out.env, ...(env ?? {}) };
    if (out.blocked_tools) blockedTools = new Set([...(blockedTools ?? []), ...out.blocked_tools]);
    if (out.allowed_tools)
      allowedTools = allowedTools
        ? new Set(out.allowed_tools.filter((t) => allowedTools!.has(t)))
        : new Set(out.allowed_tools);
    if (blocking) {
      if (merged.permission !== 'deny') {
        merged.permission = 'deny';
        merged.permissionHook = hook;
      }
      if (!merged.blocked) {
        merged.blocked = true;
        merged.blockedHook = hook;
      }
      continue;
    }
    if (out.permission === 'ask') ask ??= hook;
    if (out.permission === 'allow' || out.decision === 'allow') allow ??= hook;
  }
  if (merged.permission !== 'deny') {
    if (ask) {
      merged.permission = 'ask';
      merged.permissionHook = ask;
    } else if (allow) {
      merged.permission = 'allow';
      merged.permissionHook = allow;
    }
  }
  if (env) merged.env = env;
  if (blockedTools) merged.blockedTools = [...blockedTools];
  if (allowedTools) merged.allowedTools = [...allowedTools];
  return merged;
}

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)*)\s*\}\}/g;

/** Replaces "{{a.b}}" by the payload's value there; a path that leads nowhere stays as written. */
export function expandTemplate(template: string, payload: Record<string, unknown>): string {
  return template.replace(PLACEHOLDER, (whole, path: string) => {
    let value: unknown = payload;
    for (const part of path.split('.')) {
      if (typeof value !== 'object' || value === null) return whole;
      value = (value as Record<string, unknown>)[part];
    }
    if (value === undefined || value === null) return whole;
    return typeof value === 'string' ? value : JSON.stringify(value);
  });
}
