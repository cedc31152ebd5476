/**
 * The service's routes of a turn: its own agent, and the direct chat (after a web search done by
 * this client when the turn asks for one). Both read their stream with the turn's one handler.
 */
import { t } from '../../core/i18n/i18n';
import type { TurnParams } from '../turn';
import { readServerEvents } from './serverEvents';
import type { FallBackReason } from './turnEngineContract';
import { errorMessage, type ActiveTurn, type StreamKind, type TurnRouteRunner } from './turnEngineTurn';
import { buildUserContent, parseUserContent } from './userContent';

function withoutRequestFormat(params: TurnParams | undefined): Record<string, unknown> {
  const { request_format: _dropped, ...rest } = params ?? {};
  return rest;
}

/** The request body both service streams take. */
function serviceBody(turn: ActiveTurn, params: Record<string, unknown>): Record<string, unknown> {
  const { settings } = turn.request;
  return {
    session_id: turn.request.sessionId,
    model: turn.model,
    ...(settings.groupCode ? { group_code: settings.groupCode } : {}),
    message: { content: turn.userContent },
    params,
  };
}

/** Reads one service stream into the turn; true when the service's agent declined it. */
async function readStream(turn: ActiveTurn, body: ReadableStream<Uint8Array>, kind: StreamKind): Promise<boolean> {
  let unsupported = false;
  turn.startStream();
  await readServerEvents(body, (event) => {
    if (turn.applyServerEvent(event, kind) !== 'unsupported') return undefined;
    unsupported = true;
    return false;
  });
  return unsupported;
}

/** True when the turn goes to the service with a web search (its agent, else a search here). */
function searchesWeb(turn: ActiveTurn): boolean {
  return !!turn.request.settings.searchOn && !!turn.trimmed && turn.request.rawContent === undefined;
}

// --- The service's agent ------------------------------------------------------------------------

export const serverAgentRoute: TurnRouteRunner = {
  async run(turn) {
    if (!searchesWeb(turn) || turn.request.settings.cap?.tools !== 1) return null;
    const result = await runServerAgent(turn);
    if (result === 'ok' || result === 'error') {
      turn.draft.process.agentChannel = 'server';
      turn.emit();
      return turn.outcome(result === 'ok', 'agent');
    }
    turn.fellBack = result;
    turn.draft.content = '';
    turn.draft.status = 'pending';
    delete turn.draft.usage;
    turn.draft.process = { searchStatus: 'searching', query: turn.question, sources: [] };
    turn.emit();
    return null;
  },
};

async function runServerAgent(turn: ActiveTurn): Promise<'ok' | 'error' | FallBackReason> {
  const { draft, signal } = turn;
  draft.process = {
    searchStatus: 'searching',
    query: turn.question,
    sources: [],
    mode: 'agent',
    agentTools: [],
    agentStatus: 'running',
  };
  turn.emit();
  let response: Response;
  try {
    response = await turn.request.api.agent(
      serviceBody(turn, withoutRequestFormat(turn.request.settings.params)),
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
    turn.unauthorized();
    return 'error';
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => undefined);
    return 'http';
  }
  if (!response.body) return 'no_body';
  if (await readStream(turn, response.body, 'agent')) return 'agent_unsupported';
  if (turn.status() === 'error') return 'error';
  draft.status = 'done';
  if (draft.process.agentStatus === 'running') draft.process.agentStatus = 'done';
  if (draft.process.searchStatus === 'searching') draft.process.searchStatus = 'skipped';
  turn.emit();
  return 'ok';
}

// --- Direct chat, after a client-driven web search when the turn searches -----------------------

export const directRoute: TurnRouteRunner = {
  async run(turn) {
    const route = searchesWeb(turn) ? 'legacy' : 'direct';
    if (route === 'legacy' && !turn.signal?.aborted) await clientSearch(turn);
    const { draft, signal } = turn;
    let response: Response;
    try {
      response = await turn.request.api.chat(serviceBody(turn, turn.request.settings.params ?? {}), signal);
    } catch (error) {
      if (signal?.aborted) {
        draft.status = 'done';
        turn.emit();
        return turn.outcome(true, route);
      }
      draft.status = 'error';
      draft.error = turn.turnError({ message: errorMessage(error) || t('system:turnError.network') });
      turn.emit();
      return turn.outcome(false, route);
    }
    if (response.status === 401) {
      turn.unauthorized();
      return turn.outcome(false, route);
    }
    if (!response.ok) {
      draft.status = 'error';
      draft.error = await httpError(turn, response);
      turn.emit();
      return turn.outcome(false, route);
    }
    if (!response.body) {
      draft.status = 'done';
      turn.emit();
      return turn.outcome(true, route);
    }
    await readStream(turn, response.body, 'chat');
    if (turn.status() !== 'error') draft.status = 'done';
    turn.emit();
    return turn.outcome(turn.status() !== 'error', route);
  },
};

async function httpError(turn: ActiveTurn, response: Response) {
  let body: { code?: unknown; msg?: unknown; sn?: unknown } = {};
  try {
    const parsed: unknown = await response.json();
    if (parsed && typeof parsed === 'object') body = parsed as typeof body;
  } catch {
    body = {};
  }
  return turn.turnError({
    code: typeof body.code === 'number' ? body.code : -1,
    message: typeof body.msg === 'string' ? body.msg : '',
    traceId: typeof body.sn === 'string' && body.sn ? body.sn : (response.headers.get('X-Request-Id') ?? ''),
    statusCode: response.status,
  });
}

async function clientSearch(turn: ActiveTurn): Promise<void> {
  const p = turn.draft.process;
  const { question, model } = turn;
  const searchStarted = Date.now();
  p.extractStatus = 'searching';
  turn.emit();
  let queries = [question];
  let method = 'fallback';
  let needSearch: boolean | undefined;
  try {
    const answer = (await turn.request.api.websearchExtract({
      query: question,
      model,
      group_code: turn.request.settings.groupCode ?? '',
      context: turn.request.recentContext ?? [],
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
  if (needSearch !== undefined) p.needSearch = needSearch;
  turn.emit();
  if (needSearch === false) {
    p.searchStatus = 'skipped';
    p.searchMs = Date.now() - searchStarted;
    turn.emit();
    return;
  }
  try {
    const answer = (await turn.request.api.websearchFetch({ query: question, queries })) as {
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
      const content = buildUserContent({
        question,
        images: turn.images,
        search: { query: question, results, queries, extractMethod: method },
      });
      turn.userContent = content;
      p.searchStatus = 'done';
      p.sources = parseUserContent(content).sources;
      if (typeof answer?.provider === 'string') p.provider = answer.provider;
      p.searchMs = Date.now() - searchStarted;
      turn.emit();
      turn.request.onUserContent?.(content);
    } else {
      p.searchStatus = 'failed';
      p.searchMs = Date.now() - searchStarted;
      turn.emit();
    }
  } catch (error) {
    p.searchStatus = 'failed';
    p.searchMs = Date.now() - searchStarted;
    p.errorMsg = errorMessage(error);
    turn.emit();
  }
}
