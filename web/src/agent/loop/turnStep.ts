/**
 * The step phase of a run: what joins the conversation before the call (budget notes, hook
 * outputs, the user's notes, a model switch, reminders), the model call, and then either the
 * final answer (with the stop hooks and waiting for background work) or a batch of tool calls.
 */
import { t } from '../../core/i18n/i18n';
import { staleVisualReminder, turnEndVisualReminder } from '../../core/settings/visualLevel';
import { resolveRequestFormat, splitThinking, type ModelResponse } from '../../model';
import { pickFollowUp } from '../hooks';
import { todoReminderText, unfinishedTodos } from '../tools/todoStore';
import { diagnoseFinish, sumCallUsage } from './diagnosis';
import { asyncHookMessage, interjectionPrompt, reportMessage, type ModelSwitchBinding } from './interjections';
import { refuseModelForTools } from './modelChecks';
import { TOOLS_OFF_RESULT } from './resume';
import { budgetExhaustedMessage, CHECKPOINT_EVERY, progressCheckMessage, subagentBudgetNote } from './subagentBudget';
import { compactInTurn } from './turnCompaction';
import { modelReply, type StreamState } from './turnModelCall';
import { modelRef, shortId, type TurnRun } from './turnRun';
import { runToolCalls } from './turnTools';

export const NOT_EXECUTED = TOOLS_OFF_RESULT;
const TODO_REMINDER_STEPS = 10;
const VISUAL_REMINDER_STEPS = 5;

/** Whether the run may take another step. */
export function canStep(run: TurnRun): boolean {
  return run.step < run.stepLimit && !run.signal?.aborted && !(run.top && run.detectedLoop);
}

/** One step: "next" goes on while steps remain, "stop" ends the step loop. */
export async function runStep(run: TurnRun): Promise<'next' | 'stop'> {
  if (!run.top && !run.budgetNoteGiven) checkSubagentBudget(run);
  run.step += 1;
  run.process.agentStep = run.step;
  await beforeCall(run);

  const reply = await modelReply(run, (trigger) => compactInTurn(run, trigger));
  if (reply === 'stop') return 'stop';
  const { response, stream } = reply;
  const { draft } = run;
  run.partial = { text: '', reasoning: '' };
  draft.usage = sumCallUsage(
    draft.usage,
    response.usage,
    run.modelCalls,
    response.transportUsed ?? run.transport,
    run.callTags(),
  );
  run.meter.observe(response.usage?.prompt_tokens);
  run.firedHook('PostModelResponse', undefined, {
    finish_reason: response.finish_reason,
    tool_call_count: response.tool_calls?.length ?? 0,
    usage: response.usage,
    step: run.step,
  });
  if (response.reasoning && !stream.reasoning) run.appendText(`\n\n<think>${response.reasoning}</think>\n\n`);
  const replyText = response.content ?? '';
  const calls = response.tool_calls ?? [];
  const noTools = run.resumeMode === 'wrapUp' || run.budgetNoteGiven;

  if (calls.length && noTools && !run.wrapUpAnswered) {
    // Calls in a reply without tools are answered "not executed" once, and the model writes again.
    run.wrapUpAnswered = true;
    run.messages.push({ role: 'assistant', content: replyText, tool_calls: calls });
    for (const call of calls) run.messages.push({ role: 'tool', tool_call_id: call.id, content: NOT_EXECUTED });
    run.stepLimit += 1;
    return 'next';
  }
  if (!calls.length || noTools) return finalAnswer(run, response, stream);
  return runToolCalls(run, calls, replyText, stream);
}

/** Subagent budget: once it fires, the run writes its report without tools. */
function checkSubagentBudget(run: TurnRun): void {
  const { settings, process } = run;
  const toolCalls = (process.agentTools ?? []).length;
  const note = subagentBudgetNote({
    ...(run.detectedLoop ? { loop: run.detectedLoop } : {}),
    toolCalls,
    ...(settings.subagentMaxToolCalls ? { maxToolCalls: settings.subagentMaxToolCalls } : {}),
    elapsedMs: run.now() - run.startedAt,
    ...(settings.subagentMaxWallMs ? { maxWallMs: settings.subagentMaxWallMs } : {}),
    step: run.step,
    maxSteps: run.stepLimit,
  });
  if (note) {
    run.budgetNoteGiven = true;
    run.messages.push({ role: 'user', content: budgetExhaustedMessage(note) });
    process.stepLimitReached = true;
    process.budgetNote = note;
    if (run.detectedLoop) process.loopNote = run.detectedLoop.note;
    return;
  }
  const every = settings.subagentCheckpointEveryCalls ?? CHECKPOINT_EVERY;
  if (every > 0 && toolCalls - run.lastCheckpointCalls >= every) {
    run.lastCheckpointCalls = toolCalls;
    run.messages.push({ role: 'user', content: progressCheckMessage(toolCalls) });
  }
}

/** What joins the conversation before the step's call. */
async function beforeCall(run: TurnRun): Promise<void> {
  const { runtime, sessionId, messages, top, step } = run;
  const inbox = runtime.interjections;
  // Outputs of hooks that ran asynchronously, and reports that came after their turn.
  const asyncText = asyncHookMessage(inbox.drainAsyncHookOutputs(sessionId));
  if (asyncText) messages.push({ role: 'user', content: asyncText });
  if (!top) return;

  // Interjections: notes the user sent and reports of background subagents.
  applyInterjections(run);
  // A model switch the user asked for while the turn ran.
  const pending = inbox.takeModelSwitch(sessionId);
  if (pending) await applyModelSwitch(run, pending);

  if (run.offered.includes('todo_write')) {
    const since = step - Math.max(run.lastTodoStep, run.lastReminderStep);
    const todos = run.services.todos.get(sessionId);
    if (since >= TODO_REMINDER_STEPS && unfinishedTodos(todos)) {
      run.messages.push({ role: 'user', content: todoReminderText(todos, since) });
      run.lastReminderStep = step;
    }
  }

  // On the detailed level the page in the preview pane should follow the work.
  if (run.settings.visualLevel === 'detailed' && run.offered.includes('visualize')) {
    const since = step - Math.max(run.lastVisualStep, run.lastVisualReminder);
    if (since >= VISUAL_REMINDER_STEPS) {
      const hasVisual = run.visualPublished || run.services.visualPages.status(sessionId).exists;
      run.messages.push({ role: 'user', content: staleVisualReminder(since, hasVisual) });
      run.lastVisualReminder = step;
    }
  }
}

/** The reply has no tool calls: the stop hooks may continue the turn, background work is awaited, else it ends. */
async function finalAnswer(run: TurnRun, response: ModelResponse, stream: StreamState): Promise<'next' | 'stop'> {
  const { draft, process, signal } = run;
  const replyText = response.content ?? '';
  run.finished = true;
  if (!stream.streamedText && replyText.trim()) run.appendBlock(replyText);
  if (splitThinkingOpen(draft.content)) run.appendText('\n\n</think>\n\n');
  run.publish();
  if (run.top && run.hooks && (await stopHookContinues(run, replyText))) return 'next';
  if (run.top && visualEndContinues(run, replyText)) return 'next';
  if (run.top) {
    const interjections = run.runtime.interjections;
    while (
      interjections.runningCount(run.sessionId) > 0 &&
      !interjections.hasPending(run.sessionId) &&
      !signal?.aborted
    ) {
      process.waitingBackground = interjections.runningCount(run.sessionId);
      run.publish();
      await interjections.wait(run.sessionId, signal);
    }
    process.waitingBackground = 0;
    if (interjections.hasPending(run.sessionId) && !signal?.aborted) {
      run.finished = false;
      run.messages.push({ role: 'assistant', content: replyText });
      applyInterjections(run);
      return 'next';
    }
  }
  const transportNote = [run.transportNote, response.transportFallback].filter(Boolean).join('；');
  const verdict = diagnoseFinish({
    transport: run.transport,
    ...(transportNote ? { transportNote } : {}),
    finishReason: response.finish_reason,
    content: replyText,
    reasoning: response.reasoning ?? stream.reasoning,
    toolsOffered: run.offered.length,
    toolsCalled: process.agentTools?.length ?? 0,
    offeredToolNames: run.offered,
    ...(response.usage?.completion_tokens !== undefined ? { completionTokens: response.usage.completion_tokens } : {}),
    ...(run.outputLimit ? { outputLimit: run.outputLimit } : {}),
  });
  if (response.finish_reason) process.finishReason = response.finish_reason;
  process.roundNote = verdict.note + run.compactedNote();
  if (verdict.verdict !== 'ok') run.diagnosis = verdict;
  run.messages.push({ role: 'assistant', content: replyText });
  return 'stop';
}

function splitThinkingOpen(content: string): boolean {
  return !!splitThinking(content).thinking;
}

/** Once per turn: a visual published in this turn that is unfinished or inconsistent gets one more call. */
function visualEndContinues(run: TurnRun, replyText: string): boolean {
  if (!run.visualPublished || run.visualEndChecked || !run.offered.includes('visualize')) return false;
  run.visualEndChecked = true;
  const page = run.services.visualPages.status(run.sessionId);
  if (!page.exists || (!page.inProgress && page.problems.length === 0)) return false;
  run.finished = false;
  run.messages.push(
    { role: 'assistant', content: replyText },
    { role: 'user', content: turnEndVisualReminder(page.problems) },
  );
  return true;
}

/** A "Stop" hook may send the turn on with a follow-up, as often as its loop limit allows (default five). */
async function stopHookContinues(run: TurnRun, replyText: string): Promise<boolean> {
  const stop = await run.awaitedHook('Stop', undefined, run.stopPayload('completed'));
  const followUp = pickFollowUp(stop?.followUps, run.stopFollowUps);
  if (!followUp) return false;
  const hookKey = followUp.hookName ?? followUp.hookId;
  run.stopHookRounds += 1;
  run.finished = false;
  run.messages.push(
    { role: 'assistant', content: replyText },
    { role: 'user', content: `[Hook followup] ${followUp.message}` },
  );
  run.appendText(
    `\n\n${t('runtime:hooks.followup', { hook: hookKey, round: run.stopHookRounds, message: followUp.message.slice(0, 200) })}\n\n`,
  );
  run.publish();
  return true;
}

export function applyInterjections(run: TurnRun): void {
  const { process, step } = run;
  for (const item of run.runtime.interjections.drain(run.sessionId)) {
    if (item.kind === 'note') {
      run.addEvent({ kind: 'note', id: item.id, text: item.text, at: item.at, step });
      run.messages.push({ role: 'user', content: interjectionPrompt(item.text) });
    } else {
      const entry = process.agentTools?.find((t) => t.id === item.toolId);
      if (entry)
        run.updateEntry({ ...entry, status: item.ok ? 'done' : 'failed', resultText: item.text.slice(0, 6000) });
      run.addEvent({
        kind: 'subagent_report',
        id: `rep-${shortId()}`,
        agentId: item.agentId,
        description: item.description,
        ok: item.ok,
        steps: item.steps,
        toolCalls: item.toolCalls,
        elapsedMs: item.elapsedMs,
        ...(item.credits !== undefined ? { credits: item.credits } : {}),
        ...(item.toolId ? { toolId: item.toolId } : {}),
        at: item.at,
        step,
      });
      run.messages.push({ role: 'user', content: reportMessage(item) });
    }
  }
  run.publish();
}

async function applyModelSwitch(run: TurnRun, binding: ModelSwitchBinding): Promise<void> {
  const { model, groupCode, effort, step } = run;
  const from = modelRef({ model, groupCode, effort });
  const to = modelRef({ model: binding.model, groupCode: binding.groupCode, effort: binding.effort ?? effort });
  const failed = (reason: string) => {
    run.addEvent({
      kind: 'model_switch',
      id: `switch-${shortId()}`,
      from,
      to,
      status: 'failed',
      reason,
      at: run.now(),
      step,
    });
    run.publish();
  };
  // The new model's own record when the switch brought one; else what is known of the current
  // one still holds only when the model stays the same.
  const sameModel = binding.model === model && binding.groupCode === groupCode;
  const nextCap = binding.cap ?? (sameModel ? run.cap : undefined);
  const nextFunc = binding.modelFunc ?? (sameModel ? run.modelFunc : undefined);
  const nextTransport =
    binding.transport ?? (binding.cap ? resolveRequestFormat(undefined, binding.cap).format : run.transport);
  // The same checks as at the start of the run: a model that cannot run the offered tools is refused.
  const refusal = run.offered.length
    ? refuseModelForTools({ model: binding.model, func: nextFunc, cap: nextCap, transport: nextTransport })
    : undefined;
  if (refusal) return failed(refusal.message);
  let nextKey = run.apiKey;
  try {
    if (binding.groupCode !== groupCode) nextKey = await run.runtime.deviceToken(binding.groupCode, false);
  } catch (error) {
    return failed(error instanceof Error && error.message ? error.message : 'Could not get a device token');
  }
  run.apiKey = nextKey;
  run.model = binding.model;
  run.groupCode = binding.groupCode;
  run.cap = nextCap;
  run.modelFunc = nextFunc;
  run.transport = nextTransport;
  if (binding.effort !== undefined) run.effort = binding.effort;
  const toolContext = run.toolContext;
  toolContext.model = run.model;
  if (run.groupCode) toolContext.groupCode = run.groupCode;
  else delete toolContext.groupCode;
  run.addEvent({ kind: 'model_switch', id: `switch-${shortId()}`, from, to, status: 'done', at: run.now(), step });
  run.process.modelRuns = [
    ...(run.process.modelRuns ?? []),
    {
      model: run.model,
      ...(run.groupCode ? { groupCode: run.groupCode } : {}),
      ...(run.effort ? { effort: run.effort } : {}),
      fromStep: step,
    },
  ];
  run.publish();
}
