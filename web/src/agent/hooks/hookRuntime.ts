/**
 * The page's hook runtime: one engine, its trust record, and the callers that live outside a turn
 * (configuration changes, the end of background tasks, the project-hooks notice at session start,
 * the writes of the page and the management tool).
 */
import { t } from '../../core/i18n/i18n';
import { listen, type Unlisten } from '../../core/shell/events';
import { backgroundRuns, type BackgroundRun } from '../../model/service/backgroundRuns';
import type { HookNotices } from '../../model/service/hookNotices';
import type { HookEngine } from '../hooks';
import { createHookEngine, HookEngineCore, type HookDispatchContext } from './hookEngine';
import { localNative, type NativeInvoker } from '../../core/host/callNative';
import { loadMergedHooks, updateHooksFileWith, type HooksByEvent } from './hookFiles';
import { HookTrust } from './hookTrust';
import { hookDisplayName, type HookSource } from './hookTypes';

export interface HooksChangedNotice {
  kind: 'hooks.changed';
  runId: string;
  title: string;
  body: string;
  target: { route: string };
  dedupeKey: string;
}

export interface HookRuntime {
  core: HookEngineCore;
  trust: HookTrust;
  engine: HookEngine;
  /** Which project hooks files changed since the user last reviewed them, kept in the settings. */
  notices: HookNotices;
  /** The roots of the current workspace (none without one). */
  currentRoots: () => Promise<string[]>;
}

export interface ConfigChange {
  kind: 'hooks' | 'skills' | 'workspace';
  detail: string;
  workspaceRoot?: string;
}

const configChangeListeners = new Set<(change: ConfigChange) => void>();

/** Hears every configuration write (`notifyConfigChange`); answers the stop. */
export function onConfigChange(listener: (change: ConfigChange) => void): () => void {
  configChangeListeners.add(listener);
  return () => configChangeListeners.delete(listener);
}

/**
 * The ConfigChange hooks of an engine, run after each configuration write: one at a time, a
 * write meanwhile is dropped. Answers the stop.
 */
export function runConfigChangeHooks(core: Pick<HookEngineCore, 'dispatchHooks'>): () => void {
  let inFlight = false;
  return onConfigChange(({ kind, detail, workspaceRoot }) => {
    if (inFlight) return;
    inFlight = true;
    void core
      .dispatchHooks({
        event: 'ConfigChange',
        matchValue: kind,
        ctx: workspaceRoot ? { workspaceRoot } : {},
        payload: { config_kind: kind, detail },
      })
      .catch(() => null)
      .finally(() => {
        inFlight = false;
      });
  });
}

/**
 * The agent's engine with the session-start notice: when a session starts in a workspace, each
 * project hooks file with content not yet announced raises one notice that its hooks wait for review.
 */
export function engineWithNotices(
  core: HookEngineCore,
  trust: HookTrust,
  post: (notice: HooksChangedNotice) => void,
  notices: HookNotices,
): HookEngine {
  const engine = createHookEngine(core);
  return {
    ...engine,
    async dispatch(event, call) {
      const outcome = await engine.dispatch(event, call);
      if (event === 'SessionStart')
        void announceProjectHooks(call.context, trust, post, notices).catch(() => undefined);
      return outcome;
    },
  };
}

async function announceProjectHooks(
  ctx: HookDispatchContext,
  trust: HookTrust,
  post: (notice: HooksChangedNotice) => void,
  notices: HookNotices,
): Promise<void> {
  const roots = ctx.workspaceRoots?.length ? ctx.workspaceRoots : ctx.workspaceRoot ? [ctx.workspaceRoot] : [];
  if (!roots.length) return;
  // A session starts on this computer, in its workspace: the files announced are this computer's.
  const merged = await loadMergedHooks(localNative, roots);
  for (const file of merged.projectRaws) {
    if (!notices.announceOnce(file.root, file.content)) continue;
    const byEvent: HooksByEvent = {};
    for (const [event, list] of Object.entries(merged.byEvent)) {
      const own = list.filter((h) => h.source === 'project' && h.workspaceRoot === file.root);
      if (own.length) byEvent[event as keyof HooksByEvent] = own;
    }
    const waiting = await trust.waiting(byEvent);
    post({
      kind: 'hooks.changed',
      runId: `${file.root}:${Date.now()}`,
      title: t('notifications:template.hooksChanged.title'),
      body: waiting.length
        ? t('notifications:template.hooksChanged.waiting', {
            count: waiting.length,
            path: file.path,
            names: waiting
              .slice(0, 3)
              .map((w) => hookDisplayName(w.hook))
              .join(', '),
          })
        : t('notifications:template.hooksChanged.changed', { path: file.path }),
      target: { route: '/hooks' },
      dedupeKey: `hooks.changed:${file.root}`,
    });
  }
}

/** Tells whoever listens (the page's hook engine runs its ConfigChange hooks) of a configuration write. */
export function notifyConfigChange(kind: 'hooks' | 'skills' | 'workspace', detail: string, workspaceRoot?: string) {
  const change: ConfigChange = { kind, detail, ...(workspaceRoot ? { workspaceRoot } : {}) };
  for (const listener of [...configChangeListeners]) listener(change);
}

/**
 * Rewrites a hooks file of the computer `native` reaches for the user of this device (the Hooks
 * page on the active computer, an approved management call here): what it adds or changes is
 * trusted as written in `trust`. Answers the written path.
 */
export async function updateHooksFile(
  native: NativeInvoker,
  trust: Pick<HookTrust, 'trustWritten'> | null,
  source: HookSource,
  workspaceRoot: string | undefined,
  mutator: (hooks: HooksByEvent) => HooksByEvent,
): Promise<string> {
  const write = await updateHooksFileWith(native, source, workspaceRoot, mutator);

  await trust?.trustWritten(source, workspaceRoot, write);
  notifyConfigChange('hooks', `${source} hooks.json written (${write.path})`, workspaceRoot);
  return write.path;
}

export interface BackgroundExit {
  runId: string;
  exitCode?: number | null;
  stoppedReason?: string | null;
}

/**
 * BackgroundTaskEnd on every "shell-task-exit"; what awaited hooks add reaches the session's next
 * step. `onExit` hears each named run first (the notification centre's "background.exit").
 */
export function listenBackgroundTaskEnd(
  core: HookEngineCore,
  queue: (sessionId: string | undefined, entry: { hookName: string; event: string; text: string }) => void,
  onExit?: (run: BackgroundRun, exit: BackgroundExit) => void,
): Promise<Unlisten> {
  return listen<BackgroundExit>('shell-task-exit', (event) => {
    const { runId, exitCode, stoppedReason } = event.payload;
    const run = backgroundRuns.get(runId);
    if (!run) return;
    backgroundRuns.remove(runId);
    try {
      onExit?.(run, event.payload);
    } catch {
      // a notification that cannot be posted must not keep the hooks from the event
    }
    void core
      .dispatchHooks({
        event: 'BackgroundTaskEnd',
        matchValue: run.kind,
        ctx: { sessionId: run.sessionId },
        payload: {
          task_kind: run.kind,
          task_id: runId,
          description: run.description,
          command: run.command,
          exit_code: exitCode ?? null,
          ...(stoppedReason ? { stopped_reason: stoppedReason } : {}),
        },
      })
      .then((outcome) => {
        for (const ran of outcome?.outcomes ?? []) {
          const text = ran.output?.additional_context;
          if (text) queue(run.sessionId, { hookName: ran.hookName ?? ran.hookId, event: 'BackgroundTaskEnd', text });
        }
      })
      .catch(() => undefined);
  });
}
