/**
 * One turn on its way through the engine's routes: the draft every route writes to, the user
 * content the routes may enrich with web sources, and the one reading of the service's stream
 * events that both service routes share.
 */
import { t } from '../../core/i18n/i18n';
import {
  copyDraft,
  toolUseMarker,
  type AssistantDraft,
  type ToolCallEntry,
  type TurnError,
  type WebSource,
} from '../turn';
import { mapSources, type ServerTurnEvent } from './serverEvents';
import type { FallBackReason, TurnOutcome, TurnRequest, TurnRoute } from './turnEngineContract';
import { notSignedInText } from './turnErrorText';
import { buildUserContent, parseUserContent, type ParsedUserContent, type UserContent } from './userContent';

/** Which stream a handler reads: the service's agent (tools, steps, sources) or a plain chat. */
export type StreamKind = 'agent' | 'chat';

/** One way a turn can run; `null` hands the turn on to the next route. */
export interface TurnRouteRunner {
  run(turn: ActiveTurn): Promise<TurnOutcome | null>;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

export class ActiveTurn {
  readonly started = Date.now();
  readonly model: string;
  readonly question: string;
  readonly trimmed: string;
  readonly images: string[];
  readonly parsedRaw: ParsedUserContent | undefined;
  readonly draft: AssistantDraft;
  /** The user message as sent; a web search replaces it with one that carries the results. */
  userContent: UserContent;
  /** Why the service's agent handed the turn to the direct chat, when it did. */
  fellBack: FallBackReason | undefined;
  private thinkOpen = false;

  constructor(readonly request: TurnRequest) {
    this.model = request.settings.model ?? '';
    this.question = request.question ?? '';
    this.trimmed = this.question.trim();
    this.images = request.images ?? [];
    this.userContent = request.rawContent ?? buildUserContent({ question: this.question, images: this.images });
    this.parsedRaw = request.rawContent !== undefined ? parseUserContent(request.rawContent) : undefined;
    this.draft = {
      content: '',
      status: 'pending',
      process: {
        searchStatus:
          request.rawContent !== undefined ? 'off' : request.settings.searchOn && this.trimmed ? 'searching' : 'off',
        query: this.question,
        sources: this.parsedRaw?.sources ?? [],
      },
    };
  }

  get signal(): AbortSignal | undefined {
    return this.request.signal;
  }

  /** Read through a method: stream handlers change the status behind the compiler's back. */
  status(): AssistantDraft['status'] {
    return this.draft.status;
  }

  emit(): void {
    this.request.onUpdate?.(copyDraft(this.draft));
  }

  /** A service stream starts: the draft streams, and no think block is open yet. */
  startStream(): void {
    this.draft.status = 'streaming';
    this.thinkOpen = false;
    this.emit();
  }

  outcome(ok: boolean, route: TurnRoute): TurnOutcome {
    return { ok, route, draft: copyDraft(this.draft), ...(this.fellBack ? { fellBack: this.fellBack } : {}) };
  }

  turnError(fields: Partial<TurnError>): TurnError {
    return {
      code: fields.code ?? -1,
      message: fields.message || t('system:turnError.unknown'),
      traceId: fields.traceId ?? '',
      statusCode: fields.statusCode ?? 0,
      model: this.model,
      responseTime: Date.now() - this.started,
    };
  }

  unauthorized(): void {
    this.request.onUnauthorized?.();
    this.draft.status = 'error';
    this.draft.error = this.turnError({ code: -4, message: notSignedInText(), statusCode: 401 });
    this.emit();
  }

  /** The user content replaced (now with web results) and handed to the caller to store. */
  replaceUserContent(content: UserContent): void {
    this.userContent = content;
    this.request.onUserContent?.(content);
  }

  /**
   * Applies one event of a service stream to the draft and publishes it. Returns "unsupported"
   * when the service's agent declines the turn; the reader stops there.
   */
  applyServerEvent(event: ServerTurnEvent, kind: StreamKind): 'unsupported' | undefined {
    const p = this.draft.process;
    switch (event.type) {
      case 'thinking':
      case 'text':
        if (this.appendStreamed(event.type, event.delta)) this.emit();
        return undefined;
      case 'meta':
        if (typeof event.format === 'string') this.draft.format = event.format;
        break;
      case 'usage':
        this.draft.usage = event.usage;
        break;
      case 'error':
        this.draft.status = 'error';
        if (kind === 'agent') {
          p.agentStatus = 'failed';
          p.searchStatus = 'failed';
          p.errorMsg = typeof event.message === 'string' ? event.message : '';
        }
        this.draft.error = this.turnError({
          code: typeof event.code === 'number' ? event.code : -1,
          message: typeof event.message === 'string' ? event.message : '',
          traceId: typeof event.trace_id === 'string' ? event.trace_id : '',
          statusCode: typeof event.http_status === 'number' ? event.http_status : 0,
        });
        break;
      default:
        if (kind !== 'agent') return undefined;
        return this.applyAgentEvent(event);
    }
    this.emit();
    return undefined;
  }

  /** The events only the service's agent sends: its steps, tool calls and the sources it found. */
  private applyAgentEvent(event: ServerTurnEvent): 'unsupported' | undefined {
    const p = this.draft.process;
    switch (event.type) {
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
        this.closeThinking();
        const argValue =
          typeof event.args.query === 'string'
            ? event.args.query
            : typeof event.args.url === 'string'
              ? event.args.url
              : undefined;
        this.draft.content += `\n\n${toolUseMarker({ ...(event.id ? { id: event.id } : {}), name: event.name, ...(argValue !== undefined ? { arg: argValue } : {}) })}\n\n`;
        break;
      }
      case 'tool_result': {
        const sources = mapSources(event.meta?.sources);
        const tools = p.agentTools ?? [];
        const index = tools.findIndex(
          (e) => e.status === 'running' && e.step === event.step && e.name === event.name && (e.id ?? '') === event.id,
        );
        if (index >= 0) {
          const entry: ToolCallEntry = { ...tools[index]!, status: event.ok ? 'done' : 'failed', sources };
          if (event.error !== undefined) entry.error = event.error;
          if (event.ms !== undefined) entry.ms = event.ms;
          if (typeof event.meta?.count === 'number') entry.count = event.meta.count;
          if (event.meta) entry.meta = event.meta;
          p.agentTools = tools.map((e, i) => (i === index ? entry : e));
        }
        this.mergeSources(sources);
        break;
      }
      case 'agent_summary':
        this.applySummary(event);
        return undefined;
      case 'agent_unsupported':
        return 'unsupported';
      default:
        return undefined;
    }
    this.emit();
    return undefined;
  }

  private applySummary(event: Extract<ServerTurnEvent, { type: 'agent_summary' }>): void {
    const p = this.draft.process;
    const sources = mapSources(event.sources);
    const queries = event.queries.filter((q): q is string => typeof q === 'string');
    p.searchStatus = sources.length ? 'done' : 'skipped';
    p.agentStatus = 'done';
    p.sources = sources;
    p.queries = queries;
    p.extractMethod = 'agent';
    p.extractStatus = 'done';
    this.emit();
    if (sources.length && this.request.rawContent === undefined) {
      this.replaceUserContent(
        buildUserContent({
          question: this.question,
          images: this.images,
          search: {
            query: this.question,
            results: sources.map((s) => ({ title: s.title, url: s.url, ...(s.snippet ? { snippet: s.snippet } : {}) })),
            queries,
            extractMethod: 'agent',
          },
        }),
      );
    }
  }

  private mergeSources(sources: WebSource[]): void {
    if (!sources.length) return;
    const held = this.draft.process.sources ?? [];
    const seen = new Set(held.map((s) => s.url));
    const added = sources.filter((s) => !seen.has(s.url) && seen.add(s.url));
    this.draft.process.sources = [...held, ...added];
  }

  /** Think-block bookkeeping of a streamed reply: reasoning opens a block, answer text closes it. */
  private appendStreamed(kind: 'thinking' | 'text', delta: string): boolean {
    if (!delta) return false;
    if (kind === 'thinking') {
      this.draft.content += this.thinkOpen ? delta : `<think>\n\n${delta}`;
      this.thinkOpen = true;
    } else {
      this.draft.content += this.thinkOpen ? `\n\n</think>\n\n${delta}` : delta;
      this.thinkOpen = false;
    }
    return true;
  }

  private closeThinking(): void {
    if (this.thinkOpen) this.draft.content += '\n\n</think>\n\n';
    this.thinkOpen = false;
  }
}
