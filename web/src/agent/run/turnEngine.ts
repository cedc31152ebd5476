/**
 * One assistant turn of one conversation: the local agent inside the desktop shell, else the
 * service's server agent or a direct chat (optionally after a client-driven web search). The
 * engine keeps one draft and hands every change to `onUpdate`; it never writes to the database.
 */
import { hasNativeHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import { gatewaySetupProblem, resolveRequestFormat, type ChatMessage, type ModelCapability } from '../../model';
import type { LocalAgentOptions, LocalAgentResult } from '../loop/agentLoop';
import { rebuildModelHistory, type HistoryEntry } from '../loop/history';
import type { AgentRuntime } from '../loop/runtime';
import type { AgentServices } from '../tools/context';
import {
  copyDraft,
  toolUseMarker,
  type AssistantDraft,
  type ResumeState,
  type ToolCallEntry,
  type TurnError,
  type TurnParams,
  type TurnSettings,
  type UsageRecord,
  type WebSource,
} from '../turn';
import { registerReviewer, createTurnReviewer, type ReviewerModel } from './guardian';
import { mapSources, readServerEvents, type ServerTurnEvent } from './serverEvents';
import { notSignedInText } from './turnErrorText';
import { buildUserContent, contentText, parseUserContent, type UserContent } from './userContent';

export const WEB_TOOL_NAMES = ['search_web', 'open_url', 'repo_clone'] as const;
export const MCP_TOOL_NAMES = ['get_mcp_tools', 'call_mcp_tool'] as const;
export const MCP_MANAGE_TOOL = 'mcp_manage';
export { resolveLocalToolNames } from '../tools/registry';

export type TurnRoute = 'local' | 'agent' | 'legacy' | 'direct';
export type FallBackReason = 'network' | 'http' | 'no_body' | 'agent_unsupported';

/** What the service routes need of the service client: its two streams and the web search. */
export interface TurnApi {
  chat(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  agent(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  websearchExtract(body: Record<string, unknown>): Promise<unknown>;
  websearchFetch(body: Record<string, unknown>): Promise<unknown>;
}

/** What the local route runs with: the agent's services and runtime, and its subagent runner. */
export interface LocalAgentBinding {
  services: AgentServices;
  runtime: AgentRuntime;
  runSubagent?: LocalAgentOptions['runSubagent'];
  /** The model the automatic reviewer uses when a "guardian" task model is configured. */
  reviewerModel?: () => ReviewerModel | null;
  /** Replaces `runLocalAgent` (tests). */
  run?: (options: LocalAgentOptions) => Promise<LocalAgentResult>;
}

export interface TurnRequest {
  api: TurnApi;
  sessionId: string;
  messageKey?: string;
  /** The turn's settings, handed on whole to the local agent. */
  settings: TurnSettings;
  question: string;
  images?: string[];
  rawContent?: UserContent;
  history?: HistoryEntry[];
  resume?: { state: ResumeState; draft: AssistantDraft; mode?: 'continue' | 'wrapUp' | 'compact' };
  recentContext?: { role: string; content: string }[];
  preferChannel?: 'local' | 'server' | 'auto';
  resolveCap?: (signal?: AbortSignal) => Promise<ModelCapability | undefined>;
  onUpdate?: (draft: AssistantDraft) => void;
  onUserContent?: (content: UserContent) => void;
  onUnauthorized?: () => void;
  onNeedWorkspace?: () => void;
  signal?: AbortSignal;
  /** The local agent's services; else the one configured for the page. */
  localAgent?: LocalAgentBinding | (() => Promise<LocalAgentBinding>);
  /** Overrides the presence of a native host (tests, remote executors). */
  localRuntime?: boolean;
}

export interface TurnOutcome {
  ok: boolean;
  route: TurnRoute;
  draft: AssistantDraft;
  transcript?: ChatMessage[];
  fellBack?: FallBackReason;
}

let configuredLocalAgent: (() => Promise<LocalAgentBinding>) | null = null;

/** Installs the page's local agent (services and runtime); the app shell does this once. */
export function setLocalAgentBinding(provider: (() => Promise<LocalAgentBinding>) | null): void {
  configuredLocalAgent = provider;
}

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

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

function withoutRequestFormat(params: TurnParams | undefined): Record<string, unknown> {
  const { request_format: _dropped, ...rest } = params ?? {};
  return rest;
}

function sourceKey(s: { url: string }): string {
  return s.url;
}

export async function runTurn(request: TurnRequest): Promise<TurnOutcome> {
  const started = Date.now();
  const signal = request.signal;
  const settings = request.settings;
  const model = settings.model ?? '';
  const question = request.question ?? '';
  const trimmed = question.trim();
  const images = request.images ?? [];
  let userContent: UserContent = request.rawContent ?? buildUserContent({ question, images });
  const parsedRaw = request.rawContent !== undefined ? parseUserContent(request.rawContent) : undefined;

  const draft: AssistantDraft = {
    content: '',
    status: 'pending',
    process: {
      searchStatus: request.rawContent !== undefined ? 'off' : settings.searchOn && trimmed ? 'searching' : 'off',
      query: question,
      sources: parsedRaw?.sources ?? [],
    },
  };
  const emit = () => request.onUpdate?.(copyDraft(draft));
  // Stream handlers change the status behind the compiler's back.
  const statusNow = (): AssistantDraft['status'] => draft.status;
  const turnError = (fields: Partial<TurnError>): TurnError => ({
    code: fields.code ?? -1,
    message: fields.message || t('system:turnError.unknown'),
    traceId: fields.traceId ?? '',
    statusCode: fields.statusCode ?? 0,
    model,
    responseTime: Date.now() - started,
  });
  emit();

  let serverRoute: 'legacy' | 'direct' =
    settings.searchOn && trimmed && request.rawContent === undefined ? 'legacy' : 'direct';
  const local = request.localRuntime ?? hasLocalRuntime();

  // Local route.
  if ((trimmed || request.resume) && request.preferChannel !== 'server') {
    const mustBeLocal = request.preferChannel === 'local' || !!request.resume;
    try {
      const channel = mustBeLocal
        ? 'local'
        : request.rawContent !== undefined
          ? 'direct'
          : resolveAgentChannel({ searchOn: !!settings.searchOn }, local);
      if (channel === 'local') {
        let cap = settings.cap;
        if (request.resolveCap) {
          try {
            cap = (await request.resolveCap(signal)) ?? cap;
          } catch (error) {
            if (signal?.aborted) {
              draft.status = 'done';
              emit();
              return { ok: true, route: 'local', draft: copyDraft(draft) };
            }
            throw error;
          }
        }
        const result = await runLocal(request, cap, parsedRaw);
        const finalDraft = copyDraft(result.draft);
        finalDraft.process.agentChannel = 'local';
        request.onUpdate?.(copyDraft(finalDraft));
        return {
          ok: result.ok,
          route: 'local',
          draft: finalDraft,
          ...(result.transcript ? { transcript: result.transcript } : {}),
        };
      }
    } catch (error) {
      if (mustBeLocal) {
        draft.status = 'error';
        draft.process.agentChannel = 'local';
        draft.process.agentStatus = 'failed';
        draft.error = turnError({ message: errorMessage(error) || t('system:turnError.localStartFailed') });
        const setup = gatewaySetupProblem(error, settings.groupCode);
        if (setup) draft.error.setup = setup;
        emit();
        return { ok: false, route: 'local', draft: copyDraft(draft) };
      }
    }
  }

  // Server agent.
  let fellBack: FallBackReason | undefined;
  if (serverRoute === 'legacy' && settings.cap?.tools === 1) {
    const result = await serverAgent();
    if (result === 'ok' || result === 'error') {
      draft.process.agentChannel = 'server';
      emit();
      return { ok: result === 'ok', route: 'agent', draft: copyDraft(draft) };
    }
    fellBack = result;
    draft.content = '';
    draft.status = 'pending';
    delete draft.usage;
    draft.process = { searchStatus: 'searching', query: question, sources: [] };
    emit();
  }

  if (serverRoute === 'legacy' && !signal?.aborted) await clientSearch();
  return directChat();

  // --- The service's agent --------------------------------------------------------------------

  async function serverAgent(): Promise<'ok' | 'error' | FallBackReason> {
    draft.process = {
      searchStatus: 'searching',
      query: question,
      sources: [],
      mode: 'agent',
      agentTools: [],
      agentStatus: 'running',
    };
    emit();
    let response: Response;
    try {
      response = await request.api.agent(
        {
          session_id: request.sessionId,
          model,
          ...(settings.groupCode ? { group_code: settings.groupCode } : {}),
          message: { content: userContent },
          params: withoutRequestFormat(settings.params),
        },
        signal,
      );
    } catch {
      if (signal?.aborted) {
        draft.status = 'done';
        return 'ok';
      }
      return 'network';
    }
    if (response.status === 401) {
      unauthorized();
      return 'error';
    }
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return 'http';
    }
    if (!response.body) return 'no_body';
    draft.status = 'streaming';
    emit();
    let unsupported = false;
    const thinking = thinkState();
    await readServerEvents(response.body, (event) => {
      const p = draft.process;
      switch (event.type) {
        case 'thinking':
        case 'text':
          if (thinking.append(event.type, event.delta)) emit();
          return;
        case 'meta':
          if (typeof event.format === 'string') draft.format = event.format;
          break;
        case 'step':
          p.agentStep = event.step;
          p.agentMaxSteps = event.max_steps;
          break;
        case 'tool_call': {
          const entry: ToolCallEntry = {
            step: event.step,
            id: event.id,
            name: event.name,
            args: event.args,
            status: 'running',
            startedAt: Date.now(),
          };
          p.agentTools = [...(p.agentTools ?? []), entry];
          thinking.close();
          const argValue =
            typeof event.args.query === 'string'
              ? event.args.query
              : typeof event.args.url === 'string'
                ? event.args.url
                : undefined;
          draft.content += `\n\n${toolUseMarker({ ...(event.id ? { id: event.id } : {}), name: event.name, ...(argValue !== undefined ? { arg: argValue } : {}) })}\n\n`;
          break;
        }
        case 'tool_result': {
          const sources = mapSources(event.meta?.sources);
          const tools = p.agentTools ?? [];
          const index = tools.findIndex(
            (e) =>
              e.status === 'running' && e.step === event.step && e.name === event.name && (e.id ?? '') === event.id,
          );
          if (index >= 0) {
            const entry: ToolCallEntry = { ...tools[index]!, status: event.ok ? 'done' : 'failed', sources };
            if (event.error !== undefined) entry.error = event.error;
            if (event.ms !== undefined) entry.ms = event.ms;
            if (typeof event.meta?.count === 'number') entry.count = event.meta.count;
            if (event.meta) entry.meta = event.meta;
            p.agentTools = tools.map((e, i) => (i === index ? entry : e));
          }
          mergeSources(sources);
          break;
        }
        case 'agent_summary': {
          const sources = mapSources(event.sources);
          const queries = event.queries.filter((q): q is string => typeof q === 'string');
          p.searchStatus = sources.length ? 'done' : 'skipped';
          p.agentStatus = 'done';
          p.sources = sources;
          p.queries = queries;
          p.extractMethod = 'agent';
          p.extractStatus = 'done';
          emit();
          if (sources.length && request.rawContent === undefined) {
            userContent = buildUserContent({
              question,
              images,
              search: {
                query: question,
                results: sources.map((s) => ({
                  title: s.title,
                  url: s.url,
                  ...(s.snippet ? { snippet: s.snippet } : {}),
                })),
                queries,
                extractMethod: 'agent',
              },
            });
            request.onUserContent?.(userContent);
          }
          return;
        }
        case 'usage':
          draft.usage = event.usage;
          break;
        case 'error':
          draft.status = 'error';
          p.agentStatus = 'failed';
          p.searchStatus = 'failed';
          p.errorMsg = typeof event.message === 'string' ? event.message : '';
          draft.error = errorFromEvent(event);
          break;
        case 'agent_unsupported':
          unsupported = true;
          return false;
        default:
          return;
      }
      emit();
    });
    if (unsupported) return 'agent_unsupported';
    if (statusNow() === 'error') return 'error';
    draft.status = 'done';
    if (draft.process.agentStatus === 'running') draft.process.agentStatus = 'done';
    if (draft.process.searchStatus === 'searching') draft.process.searchStatus = 'skipped';
    emit();
    return 'ok';
  }

  // --- Client-driven web search ---------------------------------------------------------------

  async function clientSearch(): Promise<void> {
    const p = draft.process;
    const searchStarted = Date.now();
    p.extractStatus = 'searching';
    emit();
    let queries = [question];
    let method = 'fallback';
    let needSearch: boolean | undefined;
    try {
      const answer = (await request.api.websearchExtract({
        query: question,
        model,
        group_code: settings.groupCode ?? '',
        context: request.recentContext ?? [],
      })) as { queries?: unknown; extract_method?: unknown; need_search?: unknown } | null;
      const got = Array.isArray(answer?.queries)
        ? answer.queries.filter((q): q is string => typeof q === 'string' && !!q)
        : [];
      if (got.length) queries = got;
      method = typeof answer?.extract_method === 'string' && answer.extract_method ? answer.extract_method : 'fallback';
      if (typeof answer?.need_search === 'boolean') needSearch = answer.need_search;
    } catch {
      // The defaults stand.
    }
    p.extractStatus = 'done';
    p.queries = queries;
    p.extractMethod = method;
    if (needSearch !== undefined) (p as Record<string, unknown>).needSearch = needSearch;
    emit();
    if (needSearch === false) {
      p.searchStatus = 'skipped';
      (p as Record<string, unknown>).searchMs = Date.now() - searchStarted;
      emit();
      return;
    }
    try {
      const answer = (await request.api.websearchFetch({ query: question, queries })) as {
        results?: unknown;
        provider?: unknown;
      } | null;
      const results = Array.isArray(answer?.results)
        ? answer.results
            .filter(
              (r): r is Record<string, unknown> =>
                !!r && typeof r === 'object' && typeof (r as { url?: unknown }).url === 'string',
            )
            .map((r) => ({
              url: String(r.url),
              ...(typeof r.title === 'string' ? { title: r.title } : {}),
              ...(typeof r.snippet === 'string' ? { snippet: r.snippet } : {}),
              ...(typeof r.content === 'string' ? { content: r.content } : {}),
            }))
        : [];
      if (results.length) {
        userContent = buildUserContent({
          question,
          images,
          search: { query: question, results, queries, extractMethod: method },
        });
        p.searchStatus = 'done';
        p.sources = parseUserContent(userContent).sources;
        if (typeof answer?.provider === 'string') (p as Record<string, unknown>).provider = answer.provider;
        (p as Record<string, unknown>).searchMs = Date.now() - searchStarted;
        emit();
        request.onUserContent?.(userContent);
      } else {
        p.searchStatus = 'failed';
        (p as Record<string, unknown>).searchMs = Date.now() - searchStarted;
        emit();
      }
    } catch (error) {
      p.searchStatus = 'failed';
      (p as Record<string, unknown>).searchMs = Date.now() - searchStarted;
      p.errorMsg = errorMessage(error);
      emit();
    }
  }

  // --- Direct chat ----------------------------------------------------------------------------

  async function directChat(): Promise<TurnOutcome> {
    const outcome = (ok: boolean): TurnOutcome => ({
      ok,
      route: serverRoute,
      draft: copyDraft(draft),
      ...(fellBack ? { fellBack } : {}),
    });
    let response: Response;
    try {
      response = await request.api.chat(
        {
          session_id: request.sessionId,
          model,
          ...(settings.groupCode ? { group_code: settings.groupCode } : {}),
          message: { content: userContent },
          params: settings.params ?? {},
        },
        signal,
      );
    } catch (error) {
      if (signal?.aborted) {
        draft.status = 'done';
        emit();
        return outcome(true);
      }
      draft.status = 'error';
      draft.error = turnError({ message: errorMessage(error) || t('system:turnError.network') });
      emit();
      return outcome(false);
    }
    if (response.status === 401) {
      unauthorized();
      return outcome(false);
    }
    if (!response.ok) {
      let body: { code?: unknown; msg?: unknown; sn?: unknown } = {};
      try {
        const parsed: unknown = await response.json();
        if (parsed && typeof parsed === 'object') body = parsed as typeof body;
      } catch {
        body = {};
      }
      draft.status = 'error';
      draft.error = turnError({
        code: typeof body.code === 'number' ? body.code : -1,
        message: typeof body.msg === 'string' ? body.msg : '',
        traceId: typeof body.sn === 'string' && body.sn ? body.sn : (response.headers.get('X-Request-Id') ?? ''),
        statusCode: response.status,
      });
      emit();
      return outcome(false);
    }
    if (!response.body) {
      draft.status = 'done';
      emit();
      return outcome(true);
    }
    draft.status = 'streaming';
    emit();
    const thinking = thinkState();
    await readServerEvents(response.body, (event) => {
      switch (event.type) {
        case 'thinking':
        case 'text':
          if (thinking.append(event.type, event.delta)) emit();
          return;
        case 'meta':
          if (typeof event.format === 'string') draft.format = event.format;
          break;
        case 'usage':
          draft.usage = event.usage;
          break;
        case 'error':
          draft.status = 'error';
          draft.error = errorFromEvent(event);
          break;
        default:
          return;
      }
      emit();
    });
    if (statusNow() !== 'error') draft.status = 'done';
    emit();
    return outcome(statusNow() !== 'error');
  }

  // --- Helpers --------------------------------------------------------------------------------

  function unauthorized(): void {
    request.onUnauthorized?.();
    draft.status = 'error';
    draft.error = turnError({ code: -4, message: notSignedInText(), statusCode: 401 });
    emit();
  }

  function errorFromEvent(event: Extract<ServerTurnEvent, { type: 'error' }>): TurnError {
    return turnError({
      code: typeof event.code === 'number' ? event.code : -1,
      message: typeof event.message === 'string' ? event.message : '',
      traceId: typeof event.trace_id === 'string' ? event.trace_id : '',
      statusCode: typeof event.http_status === 'number' ? event.http_status : 0,
    });
  }

  function mergeSources(sources: WebSource[]): void {
    if (!sources.length) return;
    const held = draft.process.sources ?? [];
    const seen = new Set(held.map(sourceKey));
    const added = sources.filter((s) => !seen.has(sourceKey(s)) && seen.add(sourceKey(s)));
    draft.process.sources = [...held, ...added];
  }

  /** Think-block bookkeeping of a streamed reply: reasoning opens a block, answer text closes it. */
  function thinkState() {
    let open = false;
    return {
      append(kind: 'thinking' | 'text', delta: string): boolean {
        if (!delta) return false;
        if (kind === 'thinking') {
          draft.content += open ? delta : `<think>\n\n${delta}`;
          open = true;
        } else {
          draft.content += open ? `\n\n</think>\n\n${delta}` : delta;
          open = false;
        }
        return true;
      },
      close(): void {
        if (open) draft.content += '\n\n</think>\n\n';
        open = false;
      },
    };
  }
}

async function bindingOf(request: TurnRequest): Promise<LocalAgentBinding> {
  const given = request.localAgent;
  if (given) return typeof given === 'function' ? given() : given;
  if (configuredLocalAgent) return configuredLocalAgent();
  throw new Error('the local agent is not configured');
}

async function runLocal(
  request: TurnRequest,
  cap: ModelCapability | undefined,
  parsedRaw: ReturnType<typeof parseUserContent> | undefined,
): Promise<LocalAgentResult> {
  const binding = await bindingOf(request);
  const run = binding.run ?? (await import('../loop/agentLoop')).runLocalAgent;
  const history = request.history ? rebuildModelHistory(request.history) : [];
  const params = request.settings.params ?? {};
  const format = resolveRequestFormat(
    typeof params.request_format === 'string' ? params.request_format : undefined,
    cap,
  ).format;
  const question = parsedRaw ? parsedRaw.question : request.question;
  const images = parsedRaw ? parsedRaw.images : (request.images ?? []);
  // The capability looked up for this turn and the wire format it implies join the settings.
  const settings: TurnSettings = { ...request.settings, transport: format };
  if (cap) settings.cap = cap;
  let liveContent = '';
  const reviews: UsageRecord[] = [];
  const withReviews = (draft: AssistantDraft): AssistantDraft =>
    reviews.length ? { ...draft, usage: withGuardianUsage(draft.usage, reviews) } : draft;
  const options: LocalAgentOptions = {
    settings,
    question,
    history,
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
      ...(binding.reviewerModel ? { taskModel: binding.reviewerModel } : {}),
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
