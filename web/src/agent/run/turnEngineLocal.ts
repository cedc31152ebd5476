/** The local route: this device's agent loop, with the turn's own automatic reviewer. */
import { hasNativeHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import {
  formatDowngradeNote,
  gatewaySetupProblem,
  resolveRequestFormat,
  type ChatMessage,
  type ModelCapability,
} from '../../model';
import type { LocalAgentOptions, LocalAgentResult } from '../loop/agentLoop';
import { rebuildModelHistory } from '../loop/history';
import { recoverTodosFromHistory } from '../tools/todoStore';
import { copyDraft, type AssistantDraft, type TurnParams, type TurnSettings, type UsageRecord } from '../turn';
import { registerReviewer, createTurnReviewer } from './guardian';
import type { LocalAgentBinding, TurnRequest } from './turnEngineContract';
import { errorMessage, type TurnRouteRunner } from './turnEngineTurn';
import { contentText, type ParsedUserContent } from './userContent';

export function hasLocalRuntime(): boolean {
  return hasNativeHost();
}

export function resolveAgentChannel(
  options: { searchOn?: boolean },
  local: boolean = hasLocalRuntime(),
): 'local' | 'server' | 'direct' {
  if (local) return 'local';
  return options.searchOn ? 'server' : 'direct';
}

export const localRoute: TurnRouteRunner = {
  async run(turn) {
    const { request, draft, signal } = turn;
    if ((!turn.trimmed && !request.resume) || request.preferChannel === 'server') return null;
    const mustBeLocal = request.preferChannel === 'local' || !!request.resume;
    try {
      const local = request.localRuntime ?? hasLocalRuntime();
      const channel = mustBeLocal
        ? 'local'
        : request.rawContent !== undefined
          ? 'direct'
          : resolveAgentChannel({ searchOn: !!request.settings.searchOn }, local);
      if (channel !== 'local') return null;
      let cap = request.settings.cap;
      if (request.resolveCap) {
        try {
          cap = (await request.resolveCap(signal)) ?? cap;
        } catch (error) {
          if (signal?.aborted) {
            draft.status = 'done';
            turn.emit();
            return turn.outcome(true, 'local');
          }
          throw error;
        }
      }
      const result = await runLocal(request, cap, turn.parsedRaw);
      const finalDraft = copyDraft(result.draft);
      finalDraft.process.agentChannel = 'local';
      request.onUpdate?.(copyDraft(finalDraft));
      return {
        ok: result.ok,
        route: 'local',
        draft: finalDraft,
        ...(result.transcript ? { transcript: result.transcript } : {}),
      };
    } catch (error) {
      if (!mustBeLocal) return null;
      draft.status = 'error';
      draft.process.agentChannel = 'local';
      draft.process.agentStatus = 'failed';
      draft.error = turn.turnError({ message: errorMessage(error) || t('system:turnError.localStartFailed') });
      const setup = gatewaySetupProblem(error, request.settings.groupCode);
      if (setup) draft.error.setup = setup;
      turn.emit();
      return turn.outcome(false, 'local');
    }
  },
};

async function bindingOf(request: TurnRequest): Promise<LocalAgentBinding> {
  const given = request.localAgent;
  if (given) return typeof given === 'function' ? given() : given;
  throw new Error('the local agent is not configured');
}

async function runLocal(
  request: TurnRequest,
  cap: ModelCapability | undefined,
  parsedRaw: ParsedUserContent | undefined,
): Promise<LocalAgentResult> {
  const binding = await bindingOf(request);
  const run = binding.run ?? (await import('../loop/agentLoop')).runLocalAgent;
  const history = request.history ? rebuildModelHistory(request.history) : [];
  const params = request.settings.params ?? {};
  const choice = resolveRequestFormat(
    typeof params.request_format === 'string' ? params.request_format : undefined,
    cap,
  );
  const format = choice.format;
  const transportNote = formatDowngradeNote(choice);
  const question = parsedRaw ? parsedRaw.question : request.question;
  const images = parsedRaw ? parsedRaw.images : (request.images ?? []);
  // The capability looked up for this turn and the wire format it implies join the settings.
  const settings: TurnSettings = {
    ...request.settings,
    transport: format,
    ...(transportNote ? { transportNote } : {}),
  };
  if (cap) settings.cap = cap;
  let liveContent = '';
  const reviews: UsageRecord[] = [];
  const withReviews = (draft: AssistantDraft): AssistantDraft =>
    reviews.length ? { ...draft, usage: withGuardianUsage(draft.usage, reviews) } : draft;
  const options: LocalAgentOptions = {
    settings,
    question,
    history,
    ...(request.history ? { historyTodos: recoverTodosFromHistory(request.history) } : {}),
    images,
    sessionId: request.sessionId,
    ...(request.messageKey ? { messageKey: request.messageKey } : {}),
    ...(request.signal ? { signal: request.signal } : {}),
    ...(request.resume ? { resume: request.resume } : {}),
    onUpdate: (draft) => {
      liveContent = draft.content;
      request.onUpdate?.(withReviews(draft));
    },
    ...(request.onNeedWorkspace ? { onNeedWorkspace: request.onNeedWorkspace } : {}),
    ...(request.onUserContent ? { onUserContent: request.onUserContent } : {}),
    ...(binding.runSubagent ? { runSubagent: binding.runSubagent } : {}),
    services: binding.services,
    runtime: binding.runtime,
  };
  // The turn's own reviewer: it judges risky calls of this session (and its subagents) in mode "auto".
  const turnMessages: ChatMessage[] = [
    ...history,
    { role: 'user', content: contentText(request.rawContent ?? question) || question },
  ];
  const unregister = registerReviewer(
    request.sessionId,
    createTurnReviewer({
      binding: { ...binding, run },
      turnModel: {
        model: settings.model,
        ...(settings.groupCode ? { groupCode: settings.groupCode } : {}),
        transport: format,
        params: reviewerParams(params),
      },
      taskModel: binding.reviewerModel ?? (() => settings.taskModels?.guardian ?? null),
      transcript: () => ({ messages: turnMessages, draftContent: liveContent }),
      sessionId: request.sessionId,
      onUsage: (usage) => reviews.push(usage),
    }),
  );
  try {
    const result = await run(options);
    return { ...result, draft: withReviews(result.draft) };
  } finally {
    unregister();
  }
}

/** The parameters the reviewer inherits from the turn: its prompt, limits and effort, nothing else. */
function reviewerParams(params: TurnParams): TurnParams {
  const out: TurnParams = {};
  if (params.system_prompt !== undefined) out.system_prompt = params.system_prompt;
  if (params.max_tokens !== undefined) out.max_tokens = params.max_tokens;
  if (params.temperature !== undefined) out.temperature = params.temperature;
  if (params.reasoning !== undefined) out.reasoning = params.reasoning;
  return out;
}

/** The turn's usage with the automatic reviews counted in, each call tagged "guardian". */
export function withGuardianUsage(usage: UsageRecord | undefined, reviews: UsageRecord[]): UsageRecord {
  const out: UsageRecord = { ...(usage ?? {}) };
  const add = (key: 'prompt_tokens' | 'completion_tokens' | 'total_tokens' | 'credits', value: number | undefined) => {
    if (typeof value === 'number') out[key] = (out[key] ?? 0) + value;
  };
  const calls = [...(out.call_usages ?? [])];
  for (const review of reviews) {
    add('prompt_tokens', review.prompt_tokens);
    add('completion_tokens', review.completion_tokens);
    add('total_tokens', review.total_tokens);
    add('credits', review.credits);
    out.calls = (out.calls ?? 0) + (review.calls ?? 0);
    for (const call of review.call_usages ?? []) calls.push({ ...call, subagent: 'guardian' });
  }
  if (calls.length) out.call_usages = calls;
  return out;
}
