/**
 * The hook engine: selects the enabled hooks of an event (matcher, `if`, "once", trust), runs them
 * in parallel, merges their replies and keeps the run log of this launch. `createHookEngine` gives
 * the agent's `HookEngine` over it.
 */
import {
  hooksSuspended,
  hookSessionKey,
  type HookCall,
  type HookEngine,
  type HookEvent,
  type HookOutcome,
} from '../hooks';
import { enabledHooksFor } from './hookFiles';
import { conditionMatches, matcherMatches } from './hookMatch';
import { HOOK_PREVIEW_LIMIT, mergeHookOutcomes } from './hookOutput';
import { defaultRunDeps, runSingleHook, type HookPromptRunner, type HookRunDeps } from './hookRun';
import type { HookTrust } from './hookTrust';
import {
  hookDisplayName,
  TOOL_EVENTS,
  type HookDefinition,
  type HookEventName,
  type HookRun,
  type MergedHookOutcome,
} from './hookTypes';

export interface HookDispatchContext {
  sessionId?: string;
  workspaceId?: string;
  workspaceRoot?: string;
  workspaceRoots?: string[];
  model?: string;
  subagentType?: string;
  signal?: AbortSignal;
}

export interface HookDispatch {
  event: HookEventName;
  matchValue?: string;
  toolInput?: unknown;
  ctx: HookDispatchContext;
  payload: Record<string, unknown> | (() => Record<string, unknown> | Promise<Record<string, unknown>>);
}

export interface HookLogEntry extends HookRun {
  sessionId?: string;
  matchValue?: string;
  payloadPreview: string;
  seq: number;
  at: number;
}

export interface RunningHook {
  hookId: string;
  hookName?: string;
  source?: string;
  event: HookEventName;
  sessionId?: string;
  matchValue?: string;
  statusMessage?: string;
  key: number;
  startedAt: number;
}

export interface AsyncHookContext {
  hookName: string;
  event: string;
  text: string;
  at: number;
}

export type HookOs = 'windows' | 'macos' | 'linux' | 'unknown';

export function detectHookOs(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent): HookOs {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Mac OS X|Macintosh|iPhone|iPad/i.test(userAgent)) return 'macos';
  if (/Linux|X11|Android/i.test(userAgent)) return 'linux';
  return 'unknown';
}

export interface HookEngineOptions {
  run?: Partial<HookRunDeps>;
  /** The settings switch; hooks run unless it answers false. */
  enabled?: () => boolean;
  /** Without a trust record every project hook waits. */
  trust?: HookTrust | null;
  /** Where an asynchronous hook's added context goes (the session's next model step). */
  queueContext?: (sessionId: string | undefined, entry: AsyncHookContext) => void;
  selectHooks?: (event: HookEventName, roots: string[] | string | undefined) => Promise<HookDefinition[]>;
  os?: HookOs;
}

const LOG_LIMIT = 500;
const APP_KEY = '#app';

export class HookEngineCore {
  readonly runLog: HookLogEntry[] = [];
  readonly running: RunningHook[] = [];
  readonly lastHookPayload = new Map<HookEventName, Record<string, unknown>>();
  private readonly listeners = new Set<() => void>();
  private readonly once = new Map<string, Set<string>>();
  private readonly sessionEnv = new Map<string, Record<string, string>>();
  private seq = 0;
  readonly runDeps: HookRunDeps;

  constructor(private readonly options: HookEngineOptions = {}) {
    this.runDeps = {
      ...defaultRunDeps,
      sessionEnv: (sessionId) => (sessionId ? (this.sessionEnv.get(sessionId) ?? {}) : {}),
      ...options.run,
    };
  }

  /** The judge of prompt hooks; installed by the page's runtime at start (none: prompt hooks fail). */
  setHookPromptRunner(runner: HookPromptRunner | null): void {
    this.runDeps.promptRunner = runner;
  }

  hooksEnabled(): boolean {
    return this.options.enabled?.() !== false;
  }

  hookSessionEnv(sessionId: string): Record<string, string> {
    return { ...(this.sessionEnv.get(sessionId) ?? {}) };
  }

  subscribeHookRuns(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[hooks] run listener failed', error);
      }
    }
  }

  private async select(d: HookDispatch): Promise<HookDefinition[]> {
    const roots = d.ctx.workspaceRoots?.length ? d.ctx.workspaceRoots : d.ctx.workspaceRoot;
    const all = await (this.options.selectHooks ?? enabledHooksFor)(d.event, roots);
    const candidates = all.filter(
      (hook) =>
        matcherMatches(hook.matcher, d.matchValue) &&
        (!TOOL_EVENTS.has(d.event) || conditionMatches(hook.if, d.matchValue, d.toolInput)),
    );
    if (!candidates.length) return [];
    const trust = this.options.trust;
    const allowed: HookDefinition[] = [];
    for (const hook of candidates) {
      const runs = trust ? await trust.allows(d.event, hook) : hook.source !== 'project';
      if (runs) allowed.push(hook);
    }
    const onceKey = d.ctx.sessionId || APP_KEY;
    return allowed.filter((hook) => {
      if (!hook.once) return true;
      const claimed = this.once.get(onceKey) ?? new Set<string>();
      const key = `${hook.source ?? 'user'}:${hook.id}`;
      if (claimed.has(key)) return false;
      claimed.add(key);
      this.once.set(onceKey, claimed);
      return true;
    });
  }

  private fullPayload(d: HookDispatch, own: Record<string, unknown>): Record<string, unknown> {
    const { ctx } = d;
    const payload: Record<string, unknown> = { hook_event_name: d.event };
    if (ctx.sessionId) payload.session_id = ctx.sessionId;
    payload.workspace_id = ctx.workspaceId;
    payload.workspace_root = ctx.workspaceRoot;
    if (ctx.workspaceRoots && ctx.workspaceRoots.length > 1) payload.workspace_roots = ctx.workspaceRoots;
    payload.model = ctx.model;
    if (ctx.subagentType) payload.subagent = { type: ctx.subagentType };
    payload.os = this.options.os ?? detectHookOs();
    return { ...payload, ...own };
  }

  private async runLogged(
    hook: HookDefinition,
    d: HookDispatch,
    payload: Record<string, unknown>,
    payloadPreview: string,
  ): Promise<HookRun> {
    const key = ++this.seq;
    const entry: RunningHook = {
      hookId: hook.id,
      event: d.event,
      key,
      startedAt: this.runDeps.now(),
      ...(hook.name ? { hookName: hook.name } : {}),
      ...(hook.source ? { source: hook.source } : {}),
      ...(d.ctx.sessionId ? { sessionId: d.ctx.sessionId } : {}),
      ...(d.matchValue !== undefined ? { matchValue: d.matchValue } : {}),
      ...(hook.statusMessage ? { statusMessage: hook.statusMessage } : {}),
    };
    this.running.push(entry);
    this.changed();
    const run = await runSingleHook(hook, d.event, payload, d.ctx.signal, this.runDeps);
    const at = this.running.indexOf(entry);
    if (at >= 0) this.running.splice(at, 1);
    this.runLog.push({
      ...run,
      payloadPreview,
      seq: ++this.seq,
      at: this.runDeps.now(),
      ...(d.ctx.sessionId ? { sessionId: d.ctx.sessionId } : {}),
      ...(d.matchValue !== undefined ? { matchValue: d.matchValue } : {}),
    });
    if (this.runLog.length > LOG_LIMIT) this.runLog.splice(0, this.runLog.length - LOG_LIMIT);
    this.changed();
    return run;
  }

  async dispatchHooks(d: HookDispatch): Promise<MergedHookOutcome | null> {
    if (!this.hooksEnabled()) return null;
    if (d.ctx.sessionId && hooksSuspended(d.ctx.sessionId)) return null;
    let selected: HookDefinition[];
    try {
      selected = await this.select(d);
    } catch {
      return null;
    }
    if (!selected.length) return null;
    const own = typeof d.payload === 'function' ? await d.payload() : d.payload;
    const payload = this.fullPayload(d, own);
    this.lastHookPayload.set(d.event, payload);
    const text = JSON.stringify(payload);
    const payloadPreview = text.length > HOOK_PREVIEW_LIMIT ? text.slice(0, HOOK_PREVIEW_LIMIT) : text;

    const awaited: HookDefinition[] = [];
    for (const hook of selected) {
      if (!hook.async) {
        awaited.push(hook);
        continue;
      }
      void this.runLogged(hook, d, payload, payloadPreview).then((run) => {
        const context = run.output?.additional_context;
        if (context)
          this.options.queueContext?.(d.ctx.sessionId, {
            hookName: hookDisplayName(hook),
            event: d.event,
            text: context,
            at: this.runDeps.now(),
          });
      });
    }
    const runs = await Promise.all(awaited.map((hook) => this.runLogged(hook, d, payload, payloadPreview)));
    const outcome = mergeHookOutcomes(awaited.map((hook, i) => ({ hook, run: runs[i]! })));
    outcome.matched = selected.length;
    if (d.event === 'SessionStart' && d.ctx.sessionId && outcome.env) {
      this.sessionEnv.set(d.ctx.sessionId, { ...(this.sessionEnv.get(d.ctx.sessionId) ?? {}), ...outcome.env });
    }
    return outcome;
  }

  /** Forgets the "once" claims and environment of a session (tests; a deleted conversation). */
  forgetSession(sessionId: string): void {
    this.once.delete(sessionId);
    this.sessionEnv.delete(sessionId);
    this.once.delete(hookSessionKey(sessionId));
  }
}

/** The agent's view of a merged outcome. */
export function toAgentOutcome(merged: MergedHookOutcome): HookOutcome {
  const out: HookOutcome = {};
  if (merged.permission) out.permission = merged.permission;
  const decider = merged.permissionHook ?? merged.blockedHook ?? merged.updatedInput?.hook ?? merged.followups[0]?.hook;
  if (decider) {
    out.hookId = decider.id;
    out.hookName = hookDisplayName(decider);
  }
  if (merged.agentMessages.length) out.agentMessages = merged.agentMessages;
  if (merged.userMessages.length) out.userMessages = merged.userMessages;
  if (merged.updatedInput) out.updatedInput = merged.updatedInput.value;
  if (merged.updatedOutput) out.updatedOutput = merged.updatedOutput.value;
  if (merged.blocked) {
    out.block = true;
    out.hookId = merged.blockedHook!.id;
    out.hookName = hookDisplayName(merged.blockedHook!);
  }
  if (merged.additionalContext.length) out.additionalContext = merged.additionalContext;
  if (merged.followups.length)
    out.followUps = merged.followups.map(({ message, hook }) => ({
      message,
      hookId: hook.id,
      hookName: hookDisplayName(hook),
      ...(hook.loopLimit !== undefined ? { loopLimit: hook.loopLimit } : {}),
    }));
  if (merged.allowedTools) out.allowedTools = merged.allowedTools;
  if (merged.blockedTools) out.blockedTools = merged.blockedTools;
  return out;
}

export function createHookEngine(core: HookEngineCore): HookEngine {
  return {
    async dispatch(event: HookEvent | HookEventName, call: HookCall): Promise<HookOutcome | null> {
      const { signal, ...rest } = call.context;
      const ctx: HookDispatchContext = { ...rest, ...(signal ? { signal } : {}) };
      if (!ctx.sessionId) delete ctx.sessionId;
      const merged = await core.dispatchHooks({
        event: event as HookEventName,
        ...(call.matchValue !== undefined ? { matchValue: call.matchValue } : {}),
        ...(call.toolInput !== undefined ? { toolInput: call.toolInput } : {}),
        ctx,
        payload: call.payload,
      });
      return merged ? toAgentOutcome(merged) : null;
    },
  };
}
