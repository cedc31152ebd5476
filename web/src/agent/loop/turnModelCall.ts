/**
 * One model call of a step, streamed into the draft: reasoning in a think block, text as it
 * comes, write and edit calls as pending tool cards, and the repetition guard that cuts a reply
 * stuck in a loop. `modelReply` adds the empty-reply retries and the one reactive compaction.
 */
import {
  isContextOverflow,
  maxTokensParamOf,
  resolveMaxOutput,
  splitThinking,
  type MaxOutputChoice,
  type ModelResponse,
  type ThinkingEffort,
} from '../../model';
import { effortForFormat } from '../../model/catalog';
import { canonicalToolName } from '../tools/arguments';
import { compactionFailures } from './compaction';
import { diagnoseRepetition, RepetitionGuard, trimRepetition, type RepetitionHit } from './repetitionGuard';
import { estimateTextTokens, sumCallUsage } from './diagnosis';
import { visionSupported } from './modelChecks';
import type { TurnRun } from './turnRun';

const EMPTY_REPLY_ATTEMPTS = 5;

export interface StreamState {
  text: string;
  reasoning: string;
  firstOutput: boolean;
  streamedText: boolean;
  hit?: { hit: RepetitionHit; stream: 'text' | 'reasoning' };
}

/**
 * The output limit of this call: the smaller of the requested maximum and the model's ceiling,
 * fitted into what the window leaves beside the input (the meter's level, plus the schemas until
 * the upstream has reported a prompt size).
 */
export function callOutputLimit(run: TurnRun, tools: readonly unknown[]): MaxOutputChoice {
  const { cap } = run;
  const requested = run.settings.params?.max_tokens;
  const window = cap?.context_window_source === 'assumed' ? 0 : (cap?.context_window ?? 0);
  let inputTokens = run.meter.level(run.messages);
  if (run.meter.lastPrompt === undefined && tools.length) inputTokens += estimateTextTokens(JSON.stringify(tools));
  return resolveMaxOutput({
    transport: run.transport,
    model: run.model,
    cap,
    ...(requested && requested > 0 ? { requested } : {}),
    window,
    inputTokens,
  });
}

/** The tool schemas of this call: those a "ToolSelection" hook leaves of the offered ones. */
async function callTools(run: TurnRun) {
  const { schemas } = run;
  if (!run.top || !run.hooks) return schemas;
  const selection = await run.awaitedHook('ToolSelection', undefined, { tools: run.offered, step: run.step });
  if (!selection?.allowedTools && !selection?.blockedTools) return schemas;
  const allowed = selection.allowedTools ? new Set(selection.allowedTools.map(canonicalToolName)) : undefined;
  const blocked = new Set((selection.blockedTools ?? []).map(canonicalToolName));
  return schemas.filter((s) => (!allowed || allowed.has(s.function.name)) && !blocked.has(s.function.name));
}

async function callModel(run: TurnRun): Promise<{ response?: ModelResponse; stream: StreamState; error?: unknown }> {
  const { draft, process, signal, settings, messages } = run;
  const tools = await callTools(run);
  const stream: StreamState = { text: '', reasoning: '', firstOutput: true, streamedText: false };
  run.partial = stream;
  const controller = new AbortController();
  const onAbort = () => controller.abort(signal?.reason);
  signal?.addEventListener('abort', onAbort, { once: true });
  const textGuard = new RepetitionGuard();
  const reasoningGuard = new RepetitionGuard();
  const contentBefore = draft.content;
  let thinkOpen = false;
  run.meter.markSent(messages.length);
  run.firedHook('PreModelRequest', undefined, {
    message_count: messages.length,
    tool_count: tools.length,
    step: run.step,
  });
  const guard = (which: 'text' | 'reasoning', delta: string) => {
    if (stream.hit) return;
    const hit = (which === 'text' ? textGuard : reasoningGuard).push(delta);
    if (hit) {
      stream.hit = { hit, stream: which };
      controller.abort();
    }
  };
  try {
    const limit = callOutputLimit(run, tools);
    run.outputLimit = limit;
    const effort = effortForFormat(run.effort, run.cap, run.transport);
    const response = await run.runtime.send(
      {
        transport: run.transport,
        apiKey: run.apiKey,
        model: run.model,
        messages,
        ...(tools.length ? { tools } : {}),
        ...(settings.params?.temperature !== undefined ? { temperature: settings.params.temperature } : {}),
        ...(limit.value !== undefined ? { maxTokens: limit.value } : {}),
        maxOutputCeiling: limit.ceiling,
        ...(run.transport === 'openai' ? { maxTokensParam: maxTokensParamOf(run.cap) } : {}),
        ...(run.systemStaticLength !== undefined ? { systemStaticLength: run.systemStaticLength } : {}),
        ...(effort ? { thinkingEffort: effort as ThinkingEffort } : {}),
        // A text-only model gets the images' alt texts instead (done by the transport).
        ...(visionSupported(run.cap, run.transport) ? {} : { visionSupported: false }),
        signal: controller.signal,
        onDelta: (delta) => {
          if ('reasoning' in delta) {
            stream.reasoning += delta.reasoning;
            if (!thinkOpen) {
              if (stream.firstOutput && draft.content) run.appendBlock('');
              run.appendText('<think>\n\n');
              thinkOpen = true;
            }
            run.appendText(delta.reasoning);
            stream.firstOutput = false;
            guard('reasoning', delta.reasoning);
            run.publish();
          } else if ('text' in delta) {
            if (thinkOpen) {
              run.appendText('\n\n</think>\n\n');
              thinkOpen = false;
            } else if (stream.firstOutput && draft.content) {
              run.appendBlock('');
            }
            stream.firstOutput = false;
            stream.text += delta.text;
            stream.streamedText = true;
            run.appendText(delta.text);
            guard('text', delta.text);
            run.publish();
          } else if (
            'tool' in delta &&
            (delta.tool.name === 'visualize' ||
              (run.top && (delta.tool.name === 'write_file' || delta.tool.name === 'edit')))
          ) {
            const pending = (process.pendingTools ?? []).filter((p) => p.index !== delta.tool.index);
            pending.push({
              index: delta.tool.index,
              id: delta.tool.id,
              name: delta.tool.name,
              argsText: delta.tool.argsSoFar,
            });
            process.pendingTools = pending.sort((a, b) => a.index - b.index);
            run.publish();
          }
        },
      },
      {
        onAuthExpired: async () => {
          run.apiKey = await run.runtime.deviceToken(run.groupCode, true);
          return run.apiKey;
        },
        onRetry: (info) => {
          draft.content = contentBefore;
          stream.text = '';
          stream.reasoning = '';
          stream.firstOutput = true;
          stream.streamedText = false;
          thinkOpen = false;
          const reason = (info.error instanceof Error ? info.error.message : String(info.error)).slice(0, 80);
          process.roundNote = `Model request failed, retrying (attempt ${info.attempt}/${info.attempts - 1}, in ${Math.round(info.delayMs / 1000)}s): ${reason}`;
          run.publish();
        },
      },
    );
    if (thinkOpen || splitThinking(draft.content).thinking) run.appendText('\n\n</think>\n\n');
    return { response, stream };
  } catch (error) {
    if (thinkOpen) run.appendText('\n\n</think>\n\n');
    return { stream, error };
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/** A reply stuck in a loop: the repetition is cut from the draft and the run ends with a diagnosis. */
function endOnRepetition(run: TurnRun, stream: StreamState & { hit: NonNullable<StreamState['hit']> }): void {
  const { draft } = run;
  const { hit, stream: which } = stream.hit;
  const streamed = which === 'text' ? stream.text : stream.reasoning;
  const trimmed = trimRepetition(streamed, hit);
  if (which === 'text') stream.text = trimmed;
  else stream.reasoning = trimmed;
  if (draft.content.endsWith(streamed))
    draft.content = draft.content.slice(0, draft.content.length - streamed.length) + trimmed;
  if (splitThinking(draft.content).thinking) run.appendText('\n\n</think>\n\n');
  run.modelCalls += 1;
  draft.usage = sumCallUsage(draft.usage, undefined, run.modelCalls, run.transport, run.callTags());
  run.diagnosis = diagnoseRepetition(hit, {
    transport: run.transport,
    toolsCalled: run.process.agentTools?.length ?? 0,
    stream: which,
  });
  run.process.roundNote = run.diagnosis.note + run.compactedNote();
}

/**
 * The step's model reply, with empty-reply retries and one reactive compaction on overflow.
 * "stop" ends the step loop (a stop, a repetition); errors other than overflow are thrown.
 */
export async function modelReply(
  run: TurnRun,
  compactInTurn: (trigger: 'reactive') => Promise<boolean>,
): Promise<{ response: ModelResponse; stream: StreamState } | 'stop'> {
  const { draft, signal } = run;
  let compactedThisStep = false;
  for (let attempt = 1; ; attempt += 1) {
    const outcome = await callModel(run);
    const stream = outcome.stream;
    if (outcome.error !== undefined || stream.hit) {
      if (signal?.aborted) return 'stop';
      if (stream.hit) {
        endOnRepetition(run, stream as StreamState & { hit: NonNullable<StreamState['hit']> });
        return 'stop';
      }
      const message = outcome.error instanceof Error ? outcome.error.message : String(outcome.error);
      if (isContextOverflow(message) && !compactedThisStep && !compactionFailures.reached(run.sessionId)) {
        compactedThisStep = true;
        const compacted = await compactInTurn('reactive');
        if (compacted) continue;
      }
      throw outcome.error;
    }
    const response = outcome.response!;
    run.modelCalls += 1;
    const answer = splitThinking(response.content ?? '').answer.trim();
    const empty =
      !response.tool_calls?.length &&
      !answer &&
      response.finish_reason !== 'length' &&
      response.finish_reason !== 'content_filter';
    if (empty && attempt < EMPTY_REPLY_ATTEMPTS) {
      draft.usage = sumCallUsage(
        draft.usage,
        response.usage,
        run.modelCalls,
        response.transportUsed ?? run.transport,
        run.callTags(),
      );
      const delayMs = Math.min(1000 * 2 ** (attempt - 1), 15000);
      run.process.roundNote = `Model request failed, retrying (attempt ${attempt}/4, in ${Math.round(delayMs / 1000)}s): The upstream ended this call normally but returned no text and no tool call (finish_reason=${response.finish_reason ?? 'Unknown'})`;
      run.publish();
      await run.runtime.delay(delayMs, signal);
      if (signal?.aborted) return 'stop';
      continue;
    }
    return { response, stream };
  }
}
