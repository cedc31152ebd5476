/**
 * Checkpoints of unfinished local turns: what is stored, the messages that pick a turn up again,
 * and the draft a resumed turn starts from.
 */
import type { ChatMessage } from '../../model';
import { validateQuestions, type Answers, type ValidatedQuestion } from '../approvals/questions';
import {
  parseMessageSegments,
  type AssistantDraft,
  type DraftProcess,
  type ResumeState,
  type ToolCallEntry,
  type TurnEvent,
} from '../turn';
import { copyDraft } from '../turn';
import { turnEventMarker } from '../turn';

export type ResumeMode = 'continue' | 'wrapUp' | 'compact';

export const INTERRUPTED_TOOL_RESULT =
  '(The previous run was interrupted here. This tool never finished and its result is unknown. Call it again only if you actually need it.)';
export const INTERRUPTED_CALL_ERROR = 'The previous run was interrupted before this call finished';
export const CONTINUE_NOTE =
  '[SYSTEM] Your previous reply was interrupted. Continue from exactly where it stopped: do not repeat what is already written, and do not redo steps that already succeeded.';
export const WRAP_UP_NOTE = [
  '[SYSTEM] WRAP UP NOW. This turn was stopped before it finished (step limit reached or an upstream error), and the user chose to wrap up with what you already have.',
  '',
  'Tools are still listed in this request, but you must NOT call any of them in this reply: a tool call here is not executed and only wastes the reply. Respond with text only.',
  '',
  'Your reply must:',
  '1. Give the answer or result directly, from the tool results above.',
  '2. Label honestly what went unfinished or unverified; do not invent anything.',
  '3. End with what should be done next, if anything remains.',
].join('\n');
export const WRAP_UP_SEAMLESS =
  'Your own last message above was cut off mid-way and its partial text is ALREADY VISIBLE to the user, so continue seamlessly from exactly where it stops — do not repeat it, restate it or start the answer over.';
export const WRAP_UP_NOTE_SEAMLESS = `${WRAP_UP_NOTE} ${WRAP_UP_SEAMLESS}`;
export const TOOLS_OFF_RESULT =
  'Not executed: this is the wrap-up reply and tools are off. Answer with text only, from what you already have.';
export const QUESTION_SKIPPED_TEXT =
  'The user skipped the question and asked you to decide. Continue on your own judgment; do not re-ask.';

const FOLD_LEDGER_LIMIT = 200000;

/** Every call gets a result, so a stored tail never holds a call without its answer. */
export function closeDanglingToolCalls(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (let i = 0; i < messages.length; i += 1) {
    const message = messages[i]!;
    out.push(message);
    if (message.role !== 'assistant' || !message.tool_calls?.length) continue;
    const answered = new Set<string>();
    let j = i + 1;
    while (j < messages.length && messages[j]!.role === 'tool') {
      answered.add(messages[j]!.tool_call_id ?? '');
      out.push(messages[j]!);
      j += 1;
    }
    for (const call of message.tool_calls) {
      if (!answered.has(call.id)) out.push({ role: 'tool', tool_call_id: call.id, content: INTERRUPTED_TOOL_RESULT });
    }
    i = j - 1;
  }
  return out;
}

export function normalizeResumeState(state: ResumeState): ResumeState {
  const out: ResumeState = {
    ...state,
    v: 1,
    tail: closeDanglingToolCalls(Array.isArray(state.tail) ? state.tail : []),
  };
  const reasoning = typeof state.partialReasoning === 'string' ? state.partialReasoning.trim() : '';
  if (reasoning) out.partialReasoning = reasoning;
  else delete out.partialReasoning;
  return out;
}

/** The state with the answer of one tool call filled in, or nothing when the tail has no such call. */
export function fillToolResult(state: ResumeState, toolId: string, content: string): ResumeState | undefined {
  const normalized = normalizeResumeState(state);
  const index = normalized.tail.findIndex((m) => m.role === 'tool' && m.tool_call_id === toolId);
  if (index < 0) return undefined;
  const tail = [...normalized.tail];
  tail[index] = { ...tail[index]!, content };
  return { ...normalized, tail };
}

function isResumeNote(message: ChatMessage): boolean {
  if (message.role !== 'user' || typeof message.content !== 'string') return false;
  return message.content === CONTINUE_NOTE || message.content.startsWith(WRAP_UP_NOTE);
}

function endsInText(tail: ChatMessage[]): boolean {
  const last = tail[tail.length - 1];
  return (
    !!last &&
    last.role === 'assistant' &&
    !last.tool_calls?.length &&
    typeof last.content === 'string' &&
    last.content.trim() !== ''
  );
}

/** The model messages that pick an interrupted turn up again. */
export function resumeMessages(base: ChatMessage[], state: ResumeState, mode: ResumeMode = 'continue'): ChatMessage[] {
  const tail = closeDanglingToolCalls(state.tail ?? []);
  while (tail.length && isResumeNote(tail[tail.length - 1]!)) tail.pop();
  const textEnd = endsInText(tail);
  const reasoning = !textEnd && state.partialReasoning?.trim() ? state.partialReasoning.trim() : '';
  if (mode === 'continue' && !tail.length && !reasoning) return [...base];
  const out = [...base, ...tail];
  if (reasoning) out.push({ role: 'assistant', content: reasoning });
  const note = mode === 'wrapUp' ? (textEnd ? WRAP_UP_NOTE_SEAMLESS : WRAP_UP_NOTE) : CONTINUE_NOTE;
  out.push({ role: 'user', content: note });
  return out;
}

/** The parts of a stored assistant message that resuming reads. */
export interface ResumableMessage {
  role?: string;
  content: unknown;
  status?: string;
  stopped?: boolean;
  interrupted?: boolean;
  process?: DraftProcess | null;
}

export function isResumableMessage(message: ResumableMessage): boolean {
  if (message.status === 'pending' || message.status === 'streaming') return false;
  return (
    !!message.interrupted ||
    !!message.stopped ||
    message.status === 'error' ||
    message.process?.agentStatus === 'failed'
  );
}

function isValidState(value: unknown): value is ResumeState {
  return (
    !!value && typeof value === 'object' && (value as ResumeState).v === 1 && Array.isArray((value as ResumeState).tail)
  );
}

/** The text segments after the last tool marker of a message's answer, joined by blank lines. */
function visibleAnswer(content: unknown): string {
  if (typeof content !== 'string') return '';
  const answer = content.replace(/<think>[\s\S]*?(<\/think>|$)/g, '');
  const segments = parseMessageSegments(answer);
  let lastTool = -1;
  segments.forEach((s, i) => {
    if (s.type === 'tool') lastTool = i;
  });
  return segments
    .slice(lastTool + 1)
    .filter((s): s is { type: 'text'; text: string } => s.type === 'text')
    .map((s) => s.text)
    .join('\n\n')
    .trim();
}

export function resumeStateOf(message: ResumableMessage, synthesize = true): ResumeState | undefined {
  if (!isResumableMessage(message)) return undefined;
  const stored = message.process?.resume;
  if (isValidState(stored)) {
    const state = normalizeResumeState(stored);
    if (!message.interrupted || endsInText(state.tail)) return state;
    const visible = visibleAnswer(message.content);
    const lastAssistant = [...state.tail].reverse().find((m) => m.role === 'assistant');
    const lastText = typeof lastAssistant?.content === 'string' ? lastAssistant.content.trimEnd() : '';
    if (!visible || lastText.endsWith(visible)) return state;
    const { partialReasoning: _dropped, ...rest } = state;
    return { ...rest, tail: [...state.tail, { role: 'assistant', content: visible }] };
  }
  if (!synthesize) return undefined;
  const visible = visibleAnswer(message.content);
  const process = message.process ?? {};
  return normalizeResumeState({
    v: 1,
    tail: visible ? [{ role: 'assistant', content: visible }] : [],
    step: 0,
    modelCalls: 0,
    shellRepairBudget: 2,
    budgetUsed: 0,
    sources: [...(process.sources ?? [])],
    queries: [...(process.queries ?? [])],
    artifacts: [...(process.artifacts ?? [])],
  });
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';
export function compactionEventId(now: number): string {
  let suffix = '';
  for (let i = 0; i < 4; i += 1) suffix += BASE36[Math.floor(Math.random() * 36)];
  return `compact-${now.toString(36)}${suffix}`;
}

function endsInsideThink(text: string): boolean {
  const open = text.lastIndexOf('<think>');
  return open >= 0 && text.indexOf('</think>', open) < 0;
}

/** The draft a resumed turn continues in. */
export function prepareResumeDraft(
  message: { content: string; process?: DraftProcess; usage?: AssistantDraft['usage']; format?: string },
  mode: ResumeMode,
  now: () => number = Date.now,
): AssistantDraft {
  const draft = copyDraft({
    content: message.content ?? '',
    status: 'streaming',
    process: { ...(message.process ?? {}) },
    ...(message.usage ? { usage: message.usage } : {}),
    ...(message.format ? { format: message.format } : {}),
  });
  const process = draft.process;
  process.agentTools = (process.agentTools ?? []).map((entry: ToolCallEntry) =>
    entry.status === 'running'
      ? { ...entry, status: 'failed', queued: false, error: entry.error ?? INTERRUPTED_CALL_ERROR }
      : entry,
  );
  if (endsInsideThink(draft.content)) draft.content += '</think>';
  let events: TurnEvent[] = [...(process.turnEvents ?? [])];
  if (mode === 'compact') {
    for (const event of events.filter((e) => e.kind === 'compaction' && e.status === 'running')) {
      draft.content = draft.content.split(`\n\n${turnEventMarker(event.id)}\n\n`).join('');
    }
    events = events.filter((e) => !(e.kind === 'compaction' && e.status === 'running'));
    const at = now();
    const event: TurnEvent = {
      kind: 'compaction',
      id: compactionEventId(at),
      trigger: 'manual',
      status: 'running',
      at,
      step: process.agentStep ?? 0,
    };
    events.push(event);
    draft.content += `\n\n${turnEventMarker(event.id)}\n\n`;
  }
  process.turnEvents = events;
  process.mode = 'agent';
  process.agentChannel = 'local';
  process.agentStatus = 'running';
  if (process.searchStatus === 'failed') process.searchStatus = 'searching';
  delete process.errorMsg;
  delete process.needWorkspace;
  delete process.stepLimitReached;
  delete process.loopNote;
  delete draft.error;
  return draft;
}

/** The fold ledger stays whole while small; past the limit its exchange bodies are emptied. */
export function trimFoldLedger<T extends { kind?: string; body?: unknown }>(ledger: T[]): T[] {
  if (JSON.stringify(ledger).length <= FOLD_LEDGER_LIMIT) return ledger;
  return ledger.map((entry) => (entry.kind === 'exchange' ? { ...entry, body: '' } : entry));
}

/** An answer to `ask_user_question` (nothing = skipped) as the tool result the turn reads. */
export function questionAnswerResult(
  questions: ValidatedQuestion[],
  answers: Answers | undefined,
): { ok: true; content: string; meta: Record<string, unknown> } {
  if (!answers) return { ok: true, content: QUESTION_SKIPPED_TEXT, meta: { questions, answered: false } };
  const content = questions
    .map((q) => {
      const answer = answers[q.question];
      const labels = (Array.isArray(answer) ? answer : answer === undefined || answer === '' ? [] : [answer]).filter(
        (l) => l !== '',
      );
      return `${q.question}\n→ ${labels.length ? labels.join(', ') : '(no selection)'}`;
    })
    .join('\n\n');
  return { ok: true, content, meta: { questions, answers, answered: true } };
}

/**
 * The question a turn was waiting on when the app closed: its running `ask_user_question` entry
 * whose call is in the checkpoint and whose questions still validate. Answering it continues the turn.
 */
export function pendingQuestionOf(
  message: ResumableMessage,
): { toolId: string; questions: ValidatedQuestion[] } | undefined {
  if (message.role !== undefined && message.role !== 'assistant') return undefined;
  const stored = message.process?.resume;
  if (!isValidState(stored)) return undefined;
  const tail = normalizeResumeState(stored).tail;
  for (const entry of message.process?.agentTools ?? []) {
    if (entry.name !== 'ask_user_question' || entry.status !== 'running') continue;
    if (!tail.some((m) => m.role === 'tool' && m.tool_call_id === entry.id)) continue;
    const validated = validateQuestions(entry.args?.questions);
    if ('questions' in validated) return { toolId: entry.id, questions: validated.questions };
  }
  return undefined;
}
