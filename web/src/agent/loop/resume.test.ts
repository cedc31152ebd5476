import type { ChatMessage } from '../../model';
import type { DraftProcess, ResumeState } from '../turn';
import { toolUseMarker, turnEventMarker } from '../turn';
import {
  CONTINUE_NOTE,
  INTERRUPTED_TOOL_RESULT,
  QUESTION_SKIPPED_TEXT,
  WRAP_UP_NOTE,
  WRAP_UP_NOTE_SEAMLESS,
  closeDanglingToolCalls,
  fillToolResult,
  isResumableMessage,
  pendingQuestionOf,
  normalizeResumeState,
  prepareResumeDraft,
  questionAnswerResult,
  resumeMessages,
  resumeStateOf,
  trimFoldLedger,
} from './resume';

const call = (id: string, name = 'read_file') => ({
  id,
  type: 'function' as const,
  function: { name, arguments: '{}' },
});
const state = (tail: ChatMessage[], extra: Partial<ResumeState> = {}): ResumeState => ({
  v: 1,
  tail,
  step: 3,
  modelCalls: 3,
  shellRepairBudget: 2,
  budgetUsed: 0,
  sources: [],
  queries: [],
  artifacts: [],
  ...extra,
});
const base: ChatMessage[] = [
  { role: 'system', content: 'sys' },
  { role: 'user', content: 'q' },
];

describe('resume of interrupted turns', () => {
  test('a call without its result gets the interrupted result after the results that exist', () => {
    const closed = closeDanglingToolCalls([
      { role: 'assistant', content: '', tool_calls: [call('a'), call('b')] },
      { role: 'tool', tool_call_id: 'a', content: 'done a' },
    ]);
    expect(closed).toEqual([
      { role: 'assistant', content: '', tool_calls: [call('a'), call('b')] },
      { role: 'tool', tool_call_id: 'a', content: 'done a' },
      { role: 'tool', tool_call_id: 'b', content: INTERRUPTED_TOOL_RESULT },
    ]);
  });

  test('normalizing closes the tail, drops blank reasoning and marks the version', () => {
    const normalized = normalizeResumeState({
      ...state([{ role: 'assistant', content: '', tool_calls: [call('x')] }]),
      v: undefined,
      partialReasoning: '  \n',
    });
    expect(normalized.v).toBe(1);
    expect(normalized.partialReasoning).toBeUndefined();
    expect(normalized.tail.at(-1)).toEqual({ role: 'tool', tool_call_id: 'x', content: INTERRUPTED_TOOL_RESULT });
    expect(normalizeResumeState(state([], { partialReasoning: ' thinking ' })).partialReasoning).toBe('thinking');
  });

  test('continuing twice in a row does not stack two continue notes', () => {
    const tail: ChatMessage[] = [
      { role: 'assistant', content: '', tool_calls: [call('a')] },
      { role: 'tool', tool_call_id: 'a', content: 'r' },
    ];
    const first = resumeMessages(base, state(tail));
    expect(first.at(-1)).toEqual({ role: 'user', content: CONTINUE_NOTE });
    // The checkpoint of the second attempt holds the first attempt's note at its end.
    const again = resumeMessages(base, state([...tail, { role: 'user', content: CONTINUE_NOTE }]));
    expect(again.filter((m) => m.content === CONTINUE_NOTE)).toHaveLength(1);
    expect(again).toEqual(first);
  });

  test.each<[string, ChatMessage[], string | undefined, 'continue' | 'wrapUp' | 'compact', ChatMessage[] | 'base']>([
    ['continue with nothing to resume keeps the base', [], undefined, 'continue', 'base'],
    [
      'wrap-up after tool calls uses the plain note',
      [
        { role: 'assistant', content: '', tool_calls: [call('a')] },
        { role: 'tool', tool_call_id: 'a', content: 'r' },
      ],
      undefined,
      'wrapUp',
      [
        { role: 'assistant', content: '', tool_calls: [call('a')] },
        { role: 'tool', tool_call_id: 'a', content: 'r' },
        { role: 'user', content: WRAP_UP_NOTE },
      ],
    ],
    [
      'wrap-up after visible text uses the seamless variant',
      [{ role: 'assistant', content: 'Half an answ' }],
      'ignored',
      'wrapUp',
      [
        { role: 'assistant', content: 'Half an answ' },
        { role: 'user', content: WRAP_UP_NOTE_SEAMLESS },
      ],
    ],
    [
      'partial reasoning is carried when no text followed',
      [],
      'I was thinking',
      'continue',
      [
        { role: 'assistant', content: 'I was thinking' },
        { role: 'user', content: CONTINUE_NOTE },
      ],
    ],
    [
      'compact continues with the continue note',
      [{ role: 'assistant', content: 'text' }],
      undefined,
      'compact',
      [
        { role: 'assistant', content: 'text' },
        { role: 'user', content: CONTINUE_NOTE },
      ],
    ],
  ])('%s', (_name, tail, reasoning, mode, expected) => {
    const messages = resumeMessages(base, state(tail, reasoning ? { partialReasoning: reasoning } : {}), mode);
    expect(messages).toEqual(expected === 'base' ? base : [...base, ...expected]);
  });

  test('the wrap-up notes say what the reply must do', () => {
    expect(WRAP_UP_NOTE).toMatch(/^\[SYSTEM\] WRAP UP NOW\. This turn was stopped before it finished/);
    expect(WRAP_UP_NOTE).toContain(
      'Tools are still listed in this request, but you must NOT call any of them in this reply',
    );
    expect(WRAP_UP_NOTE).toContain('Respond with text only.\n\nYour reply must:');
    expect(WRAP_UP_NOTE_SEAMLESS.startsWith(`${WRAP_UP_NOTE} Your own last message above was cut off mid-way`)).toBe(
      true,
    );
  });

  test('fillToolResult answers the open call, or nothing for an unknown id', () => {
    const s = state([{ role: 'assistant', content: '', tool_calls: [call('q', 'ask_user_question')] }]);
    const filled = fillToolResult(s, 'q', 'Pick?\n→ A');
    expect(filled?.tail.at(-1)).toEqual({ role: 'tool', tool_call_id: 'q', content: 'Pick?\n→ A' });
    expect(s.tail).toHaveLength(1);
    expect(fillToolResult(s, 'nope', 'x')).toBeUndefined();
  });

  test.each<[string, { status?: string; stopped?: boolean; interrupted?: boolean; process?: DraftProcess }, boolean]>([
    ['streaming', { status: 'streaming', interrupted: true }, false],
    ['stopped', { status: 'done', stopped: true }, true],
    ['error', { status: 'error' }, true],
    ['failed agent', { status: 'done', process: { agentStatus: 'failed' } }, true],
    ['finished', { status: 'done', process: { agentStatus: 'done' } }, false],
  ])('isResumableMessage: %s', (_n, message, expected) => {
    expect(isResumableMessage({ content: '', ...message })).toBe(expected);
  });

  test('a stopped turn without a checkpoint whose content shows a partial answer yields a synthesized state', () => {
    const content = `${toolUseMarker({ id: 'c1', name: 'read_file', arg: 'a.txt' })}\n\nThe file says alp`;
    const synthesized = resumeStateOf({
      content,
      status: 'done',
      stopped: true,
      process: { sources: [{ index: 1, title: 't', url: 'https://x' }] },
    });
    expect(synthesized).toMatchObject({
      v: 1,
      tail: [{ role: 'assistant', content: 'The file says alp' }],
      step: 0,
      modelCalls: 0,
      shellRepairBudget: 2,
    });
    expect(synthesized?.sources).toHaveLength(1);
    expect(resumeStateOf({ content, status: 'done', stopped: true }, false)).toBeUndefined();
  });

  test('an interrupted message adds its visible answer to a checkpoint that does not end in it', () => {
    const stored = state(
      [
        { role: 'assistant', content: '', tool_calls: [call('a')] },
        { role: 'tool', tool_call_id: 'a', content: 'r' },
      ],
      { partialReasoning: 'hmm' },
    );
    const content = `${toolUseMarker({ id: 'a', name: 'read_file' })}\n\nPartial answer`;
    const state1 = resumeStateOf({ content, status: 'done', interrupted: true, process: { resume: stored } })!;
    expect(state1.tail.at(-1)).toEqual({ role: 'assistant', content: 'Partial answer' });
    expect(state1.partialReasoning).toBeUndefined();
    // Not interrupted (stopped by the user): the checkpoint is taken as it is.
    expect(resumeStateOf({ content, status: 'done', stopped: true, process: { resume: stored } })!.tail).toHaveLength(
      2,
    );
  });

  test('prepareResumeDraft fails running tools, closes a think block and replaces a stale compaction event', () => {
    const stale = {
      kind: 'compaction' as const,
      id: 'compact-old',
      status: 'running' as const,
      trigger: 'manual',
      at: 1,
      step: 2,
    };
    const draft = prepareResumeDraft(
      {
        content: `before\n\n${turnEventMarker('compact-old')}\n\n<think>still thinking`,
        process: {
          agentStatus: 'failed',
          searchStatus: 'failed',
          errorMsg: 'x',
          needWorkspace: true,
          stepLimitReached: true,
          loopNote: 'l',
          turnEvents: [stale],
          agentTools: [{ step: 1, id: 't1', name: 'run_shell', args: {}, status: 'running' }],
        },
      },
      'compact',
      () => 1700000000000,
    );
    expect(draft.status).toBe('streaming');
    expect(draft.process.agentTools![0]).toMatchObject({
      status: 'failed',
      error: 'The previous run was interrupted before this call finished',
    });
    expect(draft.process).toMatchObject({
      agentStatus: 'running',
      searchStatus: 'searching',
      mode: 'agent',
      agentChannel: 'local',
    });
    expect(draft.process.errorMsg).toBeUndefined();
    expect(draft.process.stepLimitReached).toBeUndefined();
    expect(draft.content).not.toContain('compact-old');
    const events = draft.process.turnEvents!;
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ kind: 'compaction', trigger: 'manual', status: 'running' });
    expect(events[0]!.id).toMatch(/^compact-[0-9a-z]+$/);
    expect(draft.content.endsWith(`<think>still thinking</think>\n\n${turnEventMarker(events[0]!.id)}\n\n`)).toBe(true);
  });

  test('the fold ledger keeps its bodies while small and empties exchange bodies past the limit', () => {
    const small = [{ kind: 'exchange', body: 'x' }];
    expect(trimFoldLedger(small)).toBe(small);
    const big = [
      { kind: 'exchange', body: 'y'.repeat(200001) },
      { kind: 'digest', body: 'kept' },
    ];
    expect(trimFoldLedger(big)).toEqual([
      { kind: 'exchange', body: '' },
      { kind: 'digest', body: 'kept' },
    ]);
  });

  test('answers to a question become the tool result; a skip tells the model to decide', () => {
    const questions = [
      { question: 'Which DB?', options: [{ label: 'SQLite' }, { label: 'Postgres' }], multiSelect: false },
      { question: 'Extras?', options: [{ label: 'a' }, { label: 'b' }], multiSelect: true },
    ];
    expect(questionAnswerResult(questions, { 'Which DB?': 'SQLite', 'Extras?': [] })).toEqual({
      ok: true,
      content: 'Which DB?\n→ SQLite\n\nExtras?\n→ (no selection)',
      meta: { questions, answers: { 'Which DB?': 'SQLite', 'Extras?': [] }, answered: true },
    });
    expect(questionAnswerResult(questions, undefined)).toEqual({
      ok: true,
      content: QUESTION_SKIPPED_TEXT,
      meta: { questions, answered: false },
    });
  });

  test('a question that was waiting when the app closed is found from the checkpoint', () => {
    const questions = [{ question: 'Which?', options: ['A', 'B'] }];
    const tail: ChatMessage[] = [{ role: 'assistant', content: '', tool_calls: [call('ask1', 'ask_user_question')] }];
    const process: DraftProcess = {
      agentTools: [{ step: 1, id: 'ask1', name: 'ask_user_question', args: { questions }, status: 'running' }],
      resume: state(tail),
    };
    expect(pendingQuestionOf({ role: 'assistant', content: '', process })).toEqual({
      toolId: 'ask1',
      questions: [{ question: 'Which?', options: [{ label: 'A' }, { label: 'B' }], multiSelect: false }],
    });
    expect(
      pendingQuestionOf({ role: 'assistant', content: '', process: { ...process, resume: state([]) } }),
    ).toBeUndefined();
    const invalid = {
      ...process,
      agentTools: [{ ...process.agentTools![0]!, args: { questions: [{ question: 'Which?', options: ['only'] }] } }],
    };
    expect(pendingQuestionOf({ role: 'assistant', content: '', process: invalid })).toBeUndefined();
  });
});
