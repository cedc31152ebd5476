/**
 * What the Hooks page does, apart from how it looks: load the merged hooks of the current
 * workspace with the ones waiting for trust, trust them, toggle, delete and dry-run a hook.
 */
import { clearHooksFileCache, hooksBridgeOn, loadMergedHooks, type MergedHooks } from '../../agent/hooks/hookFiles';
import { isBlockingOutput } from '../../agent/hooks/hookOutput';
import { runSingleHook, type HookRunDeps } from '../../agent/hooks/hookRun';

import { remoteWaitingHooks, type RemoteWaitingHook } from '../../agent/hooks/remoteWaiting';
import { updateHooksFile, type HookRuntime } from '../../agent/hooks/hookRuntime';
import type { HookTrust } from '../../agent/hooks/hookTrust';
import { sampleHookPayload } from '../../agent/hooks/hookSamples';
import { HOOK_EVENTS, type HookDefinition, type HookEventName, type HookRun } from '../../agent/hooks/hookTypes';
import type { ActiveComputer } from '../../core/computer/activeComputer';
import type { NativeInvoker } from '../../core/host/callNative';
import type { HookNotices } from '../../model/service/hookNotices';
import { placeHook, validateHookForm, type HookForm } from './hookEditorModel';

export interface HooksPageData {
  roots: string[];
  merged: MergedHooks;
  /** Remote mode: the driven computer's waiting hooks, which only that computer can trust. */
  remote: boolean;
  waiting: RemoteWaitingHook[];
  /** The native commands of the computer the files were read on; its edits and dry runs go there. */
  native: NativeInvoker;
  /** This computer's change notices, which its own files' reviews mark seen. */
  notices: HookNotices;
}

export interface PlacedHook {
  event: HookEventName;
  hook: HookDefinition;
  key: string;
  /** Which of the entries with this id in its event of its file (0 first): a hand-written file may repeat an id. */
  ordinal: number;
}

export function hookKey(event: HookEventName, hook: HookDefinition, ordinal = 0): string {
  return `${hook.source ?? 'user'}-${event}-${hook.id}${ordinal > 0 ? `~${ordinal + 1}` : ''}`;
}

export function placedHooks(merged: MergedHooks): PlacedHook[] {
  return HOOK_EVENTS.flatMap((event) => {
    const seen = new Map<string, number>();
    return (merged.byEvent[event] ?? []).map((hook) => {
      const file = `${hook.sourcePath ?? ''}\n${hook.id}`;
      const ordinal = seen.get(file) ?? 0;
      seen.set(file, ordinal + 1);
      return { event, hook, key: hookKey(event, hook, ordinal), ordinal };
    });
  });
}

/** Replaces (or with null removes) the target's own entry in its event's list. */
function editTarget(list: HookDefinition[], target: PlacedHook, next: HookDefinition | null): HookDefinition[] {
  let seen = 0;
  return list.flatMap((hook) => {
    if (hook.id !== target.hook.id || seen++ !== target.ordinal) return [hook];
    return next ? [next] : [];
  });
}

/**
 * The page's data on the active computer: its hook files, and the hooks waiting for trust as its
 * own trust record lists them, or as the controlled computer answers.
 */
export async function loadHooksPage(
  runtime: Pick<HookRuntime, 'trust' | 'currentRoots' | 'notices'>,
  computer: Pick<ActiveComputer, 'hooks' | 'native'>,
): Promise<HooksPageData> {
  const { hooks, native } = computer;
  const { notices } = runtime;
  clearHooksFileCache();
  const roots = await runtime.currentRoots();
  const merged = await loadMergedHooks(native, roots);
  // The change notices are this computer's: a controlled computer's files are reviewed there.
  if (hooks.there)
    return {
      roots,
      merged,
      remote: true,
      waiting: remoteWaitingHooks(await hooks.there.waiting()),
      native,
      notices,
    };
  for (const file of merged.projectRaws) notices.loaded(file.root, file.content);
  const waiting = await runtime.trust.waiting(merged.byEvent);
  return { roots, merged, remote: false, waiting, native, notices };
}

/** The review step: the waiting hooks become trusted as they are now, and their files seen. */
export async function trustWaiting(runtime: Pick<HookRuntime, 'trust'>, data: HooksPageData): Promise<void> {
  if (data.remote) throw new Error('hooks of another computer are trusted on that computer');
  await runtime.trust.trust(data.waiting.map(({ event, hook }) => ({ event, hook })));
  for (const file of data.merged.projectRaws) data.notices.markSeen(file.root, file.content);
}

/**
 * "Got it" on the change notice of a project file that holds nothing to trust (a pull that renamed
 * or removed hooks, or only reformatted the file): the files as loaded become seen.
 */
export function acknowledgeProjectChanges(data: HooksPageData): void {
  if (data.remote) return;
  for (const file of data.merged.projectRaws) data.notices.markSeen(file.root, file.content);
}

function markProjectSeen(data: HooksPageData) {
  return loadMergedHooks(data.native, data.roots).then((merged) => {
    for (const file of merged.projectRaws) data.notices.markSeen(file.root, file.content);
  });
}

async function rewrite(
  trust: HookTrust,
  data: HooksPageData,
  target: PlacedHook,
  edit: (list: HookDefinition[]) => HookDefinition[],
): Promise<void> {
  const source = target.hook.source ?? 'user';
  await updateHooksFile(
    data.native,
    trust,
    source,
    source === 'project' ? target.hook.workspaceRoot : undefined,
    (hooks) => {
      const list = edit(hooks[target.event] ?? []);
      if (list.length) hooks[target.event] = list;
      else delete hooks[target.event];
      return hooks;
    },
  );
  // The user's own edit of a project file does not raise the change notice.
  if (source === 'project') await markProjectSeen(data);
}

export function setHookEnabled(
  trust: HookTrust,
  data: HooksPageData,
  target: PlacedHook,
  enabled: boolean,
): Promise<void> {
  return rewrite(trust, data, target, (list) => {
    const own = list.filter((h) => h.id === target.hook.id)[target.ordinal];
    return own ? editTarget(list, target, { ...own, enabled }) : list;
  });
}

export function deleteHook(trust: HookTrust, data: HooksPageData, target: PlacedHook): Promise<void> {
  return rewrite(trust, data, target, (list) => editTarget(list, target, null));
}

/**
 * Saves the editor's hook: an edited hook stays in its own file (its source cannot change), a new
 * project hook goes to the first workspace root. Answers the key of the saved hook.
 */
export async function saveHook(
  trust: HookTrust,
  data: HooksPageData,
  form: HookForm,
  editing: PlacedHook | null,
): Promise<string> {
  const source = editing ? (editing.hook.source ?? 'user') : form.source;
  const root = source === 'project' ? (editing ? editing.hook.workspaceRoot : data.roots[0]) : undefined;
  const problem = validateHookForm({ ...form, source }, data.roots.length > 0 || root !== undefined);
  if (problem) throw new Error(`invalid hook: ${problem.key}`);
  let id = '';
  let ordinal = 0;
  await updateHooksFile(data.native, trust, source, root, (hooks) => {
    const placed = placeHook(
      hooks,
      form,
      editing ? { event: editing.event, hook: editing.hook, ordinal: editing.ordinal } : null,
    );
    id = placed.id;
    ordinal = placed.ordinal;
    return placed.hooks;
  });
  if (source === 'project') await markProjectSeen(data);
  return hookKey(form.event, { id, type: form.type, source }, ordinal);
}

export interface DryRun {
  run: HookRun;
  origin: 'real' | 'sample';
}

/**
 * Runs the hook once on the last real payload of its event, else a synthetic one; applies nothing.
 * A command hook runs on the computer its file was read on (`data`).
 */
export async function dryRunHook(
  runtime: Pick<HookRuntime, 'core'>,
  data: Pick<HooksPageData, 'native'>,
  target: PlacedHook,
): Promise<DryRun> {
  const { core } = runtime;
  const last = core.lastHookPayload.get(target.event);
  const payload = last ?? sampleHookPayload(target.event);
  const started = Date.now();
  const there = hooksBridgeOn(data.native);
  const deps: HookRunDeps = {
    ...core.runDeps,
    exec: (request) => there.exec(request),
    cancel: (runId) => there.cancel(runId),
    appendLine: (path, line, root) => there.appendLine(path, line, root),
  };
  try {
    const run = await runSingleHook(target.hook, target.event, payload, undefined, deps);
    return { run, origin: last ? 'real' : 'sample' };
  } catch (error) {
    return {
      run: {
        hookId: target.hook.id,
        event: target.event,
        ok: false,
        error: error instanceof Error ? error.message : String(error),
        durationMs: Date.now() - started,
      },
      origin: last ? 'real' : 'sample',
    };
  }
}

export type VerdictTone = 'danger' | 'warning' | 'normal';

/** The label key (under "hooks:verdict") and tone of a run. */
export function hookVerdict(run: HookRun): { key: string; tone: VerdictTone; blocked: boolean } {
  const blocking = isBlockingOutput(run.output);
  if (run.timedOut) return { key: blocking ? 'timedOutBlocked' : 'timedOut', tone: 'danger', blocked: blocking };
  if (run.error) return { key: blocking ? 'failedBlocked' : 'failedAllowed', tone: 'danger', blocked: blocking };
  if (blocking) return { key: 'blocked', tone: 'warning', blocked: true };
  const out = run.output;
  if (out?.permission === 'ask') return { key: 'asked', tone: 'normal', blocked: false };
  if (out?.permission === 'allow' || out?.decision === 'allow')
    return { key: 'approved', tone: 'normal', blocked: false };
  if (out?.followup_message) return { key: 'continued', tone: 'normal', blocked: false };
  if (out?.additional_context) return { key: 'injected', tone: 'normal', blocked: false };
  return { key: 'observed', tone: 'normal', blocked: false };
}
