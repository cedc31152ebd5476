/** Rows of turn events (notes, compactions, model switches, subagent reports) and the question prompt. */
import { ArrowLeftRight, Check, CircleHelp, Layers } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { Answers, QuestionQueue, ValidatedQuestion } from '../../agent/approvals/questions';
import type { DraftProcess, ToolCallEntry, TurnEvent } from '../../agent/turn';
import { formatElapsed, useViewT } from '../i18n';
import { Markdown } from '../markdown/Markdown';
import { ToolCard } from './ToolCard';
import { toolCallView } from './toolDetail';
import type { ToolMarker } from './timeline';
import type { TodoDelta } from './todoProgress';
import { useNoteLead } from './noteLead';
import { TranscriptButton } from './panes';
import { subagentTranscriptOf } from './subagentTranscript';

type AnyEvent = TurnEvent & Record<string, unknown>;

export interface CompactionBarProps {
  label: string;
  detail?: string | undefined;
  summary?: string | undefined;
  running: boolean;
  tone: 'muted' | 'warn';
  icon?: ReactNode;
  title?: string | undefined;
  className?: string;
  progress?:
    | { phase?: string; thinkingChars?: number; draftChars?: number; summaryChars?: number; startedAt?: number }
    | undefined;
  startedAt?: number | undefined;
  attrs?: Record<string, string | undefined>;
  testId?: string;
}

export function CompactionBar({
  label,
  detail,
  summary,
  running,
  tone,
  icon,
  title,
  className,
  progress,
  startedAt,
  attrs,
  testId,
}: CompactionBarProps) {
  const t = useViewT();
  const [sheet, setSheet] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  const phase = progress?.phase;
  const phaseText =
    phase === 'waiting'
      ? t('compaction.phase.waiting')
      : phase === 'thinking'
        ? t('compaction.phase.thinking', { chars: progress?.thinkingChars ?? 0 })
        : phase === 'analyzing'
          ? t('compaction.phase.analyzing', { chars: progress?.draftChars ?? 0 })
          : phase === 'writing'
            ? t('compaction.phase.writing', { chars: progress?.summaryChars ?? 0 })
            : '';
  const since = progress?.startedAt ?? startedAt;
  return (
    <div className={`qv-compaction qv-${tone} ${className ?? ''}`} data-testid={testId} title={title} {...attrs}>
      <div className="qv-compaction-rule">
        {icon}
        <span className={running ? 'qv-shimmer' : undefined}>{label}</span>
        {!running && summary ? (
          <>
            {' · '}
            <button
              type="button"
              className="qv-link-button"
              data-testid="compaction-view-result"
              onClick={() => setSheet(true)}
            >
              {t('compaction.viewResult')}
            </button>
          </>
        ) : null}
      </div>
      {running ? (
        <div className="qv-muted" data-testid="compaction-progress" data-phase={phase}>
          {[phaseText, since ? t('compaction.elapsed', { elapsed: formatElapsed((now - since) / 1000) }) : '']
            .filter(Boolean)
            .join(' · ')}
        </div>
      ) : detail ? (
        <div className="qv-clamp-2 qv-muted" data-testid="compaction-detail">
          {detail}
        </div>
      ) : null}
      {summary ? (
        <Dialog.Root open={sheet} onOpenChange={setSheet}>
          <Dialog.Portal>
            <Dialog.Overlay className="qv-sheet-overlay" />
            <Dialog.Content
              className="qv-sheet qv-detail-sheet"
              data-testid="compaction-sheet"
              style={{ position: 'fixed', top: 0, right: 0, bottom: 0, width: 640, maxWidth: '96%', overflow: 'auto' }}
            >
              <div className="qv-pane-head">
                <Dialog.Title asChild>
                  <h3>{t('compaction.sheetTitle')}</h3>
                </Dialog.Title>
                <Dialog.Close aria-label={t('common.close')}>×</Dialog.Close>
              </div>
              <Dialog.Description className="qv-muted">{t('compaction.sheetNote')}</Dialog.Description>
              <div data-testid="compaction-summary">
                <Markdown complete>{summary}</Markdown>
              </div>
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      ) : null}
    </div>
  );
}

function modelLabel(
  t: (k: string, p?: Record<string, unknown>) => string,
  ref: { model?: string; effort?: string } | undefined,
): string {
  if (!ref?.model) return '';
  return ref.effort ? `${ref.model} · ${effortLabel(t, ref.effort)}` : ref.model;
}

export function effortLabel(t: (k: string, p?: Record<string, unknown>) => string, effort: string): string {
  if (effort === 'none' || effort === 'off') return t('effort.off');
  if (['low', 'medium', 'high', 'xhigh', 'max'].includes(effort)) return t(`effort.${effort}`);
  return effort;
}

function CompactionRow({ event, process, live }: { event: AnyEvent; process: DraftProcess; live: boolean }) {
  const t = useViewT();
  const reactive = event.trigger === 'reactive' || event.trigger === 'auto';
  const status = event.status === 'running' && !live ? 'stopped' : String(event.status);
  const level = typeof event.level === 'number' ? event.level : process.compaction?.level;
  const threshold = typeof event.threshold === 'number' ? event.threshold : process.compaction?.threshold;
  let label: string;
  if (status === 'running') label = t(reactive ? 'compaction.runningReactive' : 'compaction.running');
  else if (status === 'done') {
    label = t(reactive ? 'compaction.doneReactive' : 'compaction.doneManual');
    if (typeof level === 'number' && typeof threshold === 'number' && threshold > 0) {
      const percent = Math.min(100, Math.max(0, Math.round((1 - level / threshold) * 100)));
      label = t('compaction.left', { label, percent });
    }
  } else if (status === 'failed') label = t('compaction.failed');
  else if (status === 'stopped') label = t('compaction.stopped');
  else label = t('compaction.skipped');
  const doneEvents = (process.turnEvents ?? []).filter((e) => e.kind === 'compaction' && e.status === 'done');
  const newest = doneEvents[doneEvents.length - 1]?.id === event.id;
  const summary =
    status === 'done'
      ? typeof event.summary === 'string'
        ? event.summary
        : newest
          ? process.historyCompacted?.summary
          : undefined
      : undefined;
  const reason =
    typeof event.reason === 'string' ? event.reason : typeof event.error === 'string' ? event.error : undefined;
  return (
    <CompactionBar
      testId="turn-compaction"
      attrs={{ 'data-compact-trigger': String(event.trigger ?? ''), 'data-compact-status': status }}
      label={label}
      detail={status === 'failed' ? reason : undefined}
      summary={summary}
      running={status === 'running'}
      tone={status === 'failed' || status === 'stopped' ? 'warn' : 'muted'}
      icon={<Layers size={13} aria-hidden />}
      progress={event.progress as CompactionBarProps['progress']}
      startedAt={typeof event.at === 'number' ? event.at : undefined}
    />
  );
}

function ModelSwitchRow({ event }: { event: Extract<TurnEvent, { kind: 'model_switch' }> }) {
  const t = useViewT();
  const from = modelLabel(t, event.from);
  const to = modelLabel(t, event.to);
  const failed = event.status === 'failed';
  return (
    <CompactionBar
      testId="turn-model-switch"
      attrs={{ 'data-compact-status': event.status }}
      label={failed ? t('modelSwitch.failed', { to, from }) : t('modelSwitch.done', { to })}
      title={failed ? undefined : t('modelSwitch.tip', { from })}
      detail={failed ? event.reason : undefined}
      running={false}
      tone={failed ? 'warn' : 'muted'}
      icon={<ArrowLeftRight size={13} aria-hidden />}
    />
  );
}

type ReportEvent = Extract<TurnEvent, { kind: 'subagent_report' }>;

/**
 * The task call whose transcript a report can open: the report's own call when it carries one,
 * else the newest task call of the same subagent that does.
 */
export function reportTranscriptCall(event: ReportEvent, process: DraftProcess): ToolCallEntry | undefined {
  const tools = process.agentTools ?? [];
  const own = event.toolId ? tools.find((tool) => tool.id === event.toolId) : undefined;
  if (own && subagentTranscriptOf(own.meta)) return own;
  for (let i = tools.length - 1; i >= 0; i -= 1) {
    const tool = tools[i]!;
    if (tool.name === 'task' && tool.meta?.subagentId === event.agentId && subagentTranscriptOf(tool.meta)) return tool;
  }
  return undefined;
}

function TurnReport({ event, process }: { event: ReportEvent; process: DraftProcess }) {
  const t = useViewT();
  const call = reportTranscriptCall(event, process);
  const seconds = Math.round(event.elapsedMs / 1000);
  const parts = [
    t('report.steps', { count: event.steps }),
    t('report.toolCalls', { count: event.toolCalls }),
    formatElapsed(seconds),
    typeof event.credits === 'number' ? t('card.credits', { credits: event.credits }) : '',
  ].filter(Boolean);
  return (
    <div className={`qv-turn-report ${event.ok ? 'qv-muted' : 'qv-warn'}`} data-testid="turn-report">
      {t(event.ok ? 'report.finished' : 'report.unfinished', { description: event.description })} · {parts.join(' · ')}
      {call?.meta ? (
        <>
          {' · '}
          <TranscriptButton meta={call.meta} running={false} testId="turn-report-transcript" />
        </>
      ) : null}
    </div>
  );
}

function TurnNote({ text }: { text: string }) {
  const t = useViewT();
  const lead = useNoteLead();
  return (
    <div className="qv-turn-note" data-testid="turn-note">
      <div className="qv-muted qv-caption">{t('note.caption')}</div>
      <div className="qv-bubble">{lead?.(text) ?? text}</div>
    </div>
  );
}

export function TurnEventRow({
  event,
  process,
  live,
}: {
  event: TurnEvent | undefined;
  process: DraftProcess;
  live: boolean;
}) {
  if (!event) return null;
  switch (event.kind) {
    case 'note':
      return <TurnNote text={event.text} />;
    case 'compaction':
      return <CompactionRow event={event as AnyEvent} process={process} live={live} />;
    case 'model_switch':
      return <ModelSwitchRow event={event} />;
    default:
      return <TurnReport event={event as ReportEvent} process={process} />;
  }
}

// ---- questions ----

export const OTHER_ID = '__other__';

/** A, B, … Z, AA, AB, … (bijective base 26). */
export function optionMarker(index: number): string {
  let n = index + 1;
  let out = '';
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export interface QuestionPromptProps {
  questions: ValidatedQuestion[];
  resetKey?: string;
  headerRight?: ReactNode;
  onSubmit: (answers: string[][]) => void;
  onSkip: () => void;
  className?: string;
}

export function QuestionPrompt({ questions, resetKey, headerRight, onSubmit, onSkip, className }: QuestionPromptProps) {
  const t = useViewT();
  const [selected, setSelected] = useState<string[][]>(() => questions.map(() => []));
  const [free, setFree] = useState<string[]>(() => questions.map(() => ''));
  const [step, setStep] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const [key, setKey] = useState(resetKey);
  if (key !== resetKey) {
    setKey(resetKey);
    setSelected(questions.map(() => []));
    setFree(questions.map(() => ''));
    setStep(0);
  }
  const question = questions[step];
  const answersOf = (i: number): string[] =>
    (selected[i] ?? []).map((id) => (id === OTHER_ID ? (free[i] ?? '').trim() || t('question.other') : id));
  const answered = (i: number) => (selected[i] ?? []).length > 0;
  const last = step === questions.length - 1;
  const primary = () => {
    if (last) {
      if (questions.every((_, i) => answered(i))) onSubmit(questions.map((_, i) => answersOf(i)));
    } else if (answered(step)) setStep(step + 1);
  };
  useLayoutEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [step, selected]);
  if (!question) return null;
  const choose = (id: string) => {
    setSelected((prev) => {
      const current = prev[step] ?? [];
      const next = question.multiSelect
        ? current.includes(id)
          ? current.filter((x) => x !== id)
          : [...current, id]
        : current.includes(id)
          ? []
          : [id];
      return prev.map((list, i) => (i === step ? next : list));
    });
  };
  const options = [
    ...question.options.map((o) => ({ id: o.label, label: o.label, description: o.description })),
    { id: OTHER_ID, label: t('question.other'), description: undefined },
  ];
  return (
    <div ref={box} className={`qv-question ${className ?? ''}`} data-testid="question-prompt">
      <div className="qv-question-head">
        <CircleHelp size={14} aria-hidden /> <span>{t('question.title')}</span>
        <span className="qv-spacer" />
        {headerRight}
        {questions.length > 1 ? (
          <span data-testid="question-step">
            {step + 1}/{questions.length}
          </span>
        ) : null}
      </div>
      <div className="qv-question-text">
        {question.question} {question.multiSelect ? <span className="qv-chip">{t('question.multi')}</span> : null}
      </div>
      <div role={question.multiSelect ? 'group' : 'radiogroup'}>
        {options.map((option, index) => {
          const marker = optionMarker(index);
          const checked = (selected[step] ?? []).includes(option.id);
          return (
            <button
              key={option.id}
              type="button"
              role={question.multiSelect ? 'checkbox' : 'radio'}
              aria-checked={checked}
              aria-label={
                option.description ? `${marker}. ${option.label}, ${option.description}` : `${marker}. ${option.label}`
              }
              title={option.description}
              className="qv-question-option"
              data-selected={checked ? '' : undefined}
              onClick={() => choose(option.id)}
            >
              <span className="qv-option-marker" data-testid={`question-option-marker-${index}`}>
                {marker}
              </span>
              <span>{option.label}</span>
              {option.description ? <span className="qv-muted">{option.description}</span> : null}
              {checked ? <Check size={13} aria-hidden /> : null}
            </button>
          );
        })}
      </div>
      {(selected[step] ?? []).includes(OTHER_ID) ? (
        <input
          autoFocus
          className="qv-input"
          placeholder={t('question.placeholder')}
          value={free[step] ?? ''}
          onChange={(event) => setFree((prev) => prev.map((v, i) => (i === step ? event.target.value : v)))}
          onKeyDown={(event) => {
            if (
              event.key === 'Enter' &&
              !event.shiftKey &&
              !event.nativeEvent.isComposing &&
              event.keyCode !== 229 &&
              event.currentTarget.value.trim()
            ) {
              event.preventDefault();
              primary();
            }
          }}
        />
      ) : null}
      <div className="qv-question-actions">
        <button type="button" onClick={onSkip}>
          {t('question.skip')}
        </button>
        {step > 0 ? (
          <button type="button" onClick={() => setStep(step - 1)}>
            {t('question.previous')}
          </button>
        ) : null}
        <button
          type="button"
          data-question-primary=""
          disabled={last ? !questions.every((_, i) => answered(i)) : !answered(step)}
          onClick={primary}
        >
          {last ? t('question.submit') : t('question.next')}
        </button>
      </div>
    </div>
  );
}

function useQueue(queue: QuestionQueue | undefined) {
  const [list, setList] = useState<ReturnType<QuestionQueue['pending']>>(() => queue?.pending() ?? EMPTY_PENDING);
  useEffect(() => {
    if (!queue) return;
    const update = () => setList(queue.pending());
    update();
    return queue.subscribe(update);
  }, [queue]);
  return list;
}
const EMPTY_PENDING: ReturnType<QuestionQueue['pending']> = [];

export interface InlineQuestionProps {
  marker: ToolMarker;
  entry: ToolCallEntry | undefined;
  turnLive: boolean;
  workspaceName?: string | undefined;
  todo?: TodoDelta | undefined;
  queue?: QuestionQueue | undefined;
}

export function InlineQuestion({ marker, entry, turnLive, workspaceName, todo, queue }: InlineQuestionProps) {
  const t = useViewT();
  const pendingRaw = useQueue(queue);
  // The queue answers a fresh list on every call; keep one identity per content.
  const pending = useStablePending(pendingRaw);
  const id = entry?.id ?? marker.id;
  const live = entry?.status === 'running' && turnLive;
  const match = pending.find((p) => (p.toolId ? p.toolId === id : live));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- claimed once per pending question, not again for each fresh list
  useEffect(() => (match && queue ? queue.claim(match.id) : undefined), [match?.id, queue]);
  if (match && queue) {
    return (
      <div className="qv-card" data-testid="inline-question">
        <QuestionPrompt
          key={match.id}
          questions={match.questions}
          onSubmit={(answers) => {
            const record: Answers = {};
            match.questions.forEach((q, i) => {
              record[q.question] = q.multiSelect ? (answers[i] ?? []) : (answers[i]?.[0] ?? '');
            });
            queue.answer(record, match.id);
          }}
          onSkip={() => queue.cancel(match.id)}
        />
      </div>
    );
  }
  const meta = entry?.meta;
  if (entry && entry.status !== 'running' && Array.isArray(meta?.questions)) {
    const questions = meta.questions as ValidatedQuestion[];
    const answers = (meta.answers ?? {}) as Answers;
    const done = meta.answered !== false;
    return (
      <div className="qv-card" data-testid="answered-question">
        <div className="qv-muted">{done ? t('question.yourChoice') : t('question.skipped')}</div>
        {questions.map((q, i) => {
          const a = answers[q.question];
          const list = Array.isArray(a) ? a : a ? [a] : [];
          return (
            <div key={i}>
              <div>{q.question}</div>
              {done ? (
                <div className="qv-muted">{list.length ? list.join(', ') : t('question.notSelected')}</div>
              ) : null}
            </div>
          );
        })}
      </div>
    );
  }
  return <ToolCard data={toolCallView(marker, entry, todo)} workspaceName={workspaceName} turnLive={turnLive} />;
}

function useStablePending(list: ReturnType<QuestionQueue['pending']>) {
  const ref = useRef(list);
  const key = list.map((p) => `${p.id}:${p.toolId}`).join('|');
  const lastKey = useRef(key);
  if (key !== lastKey.current) {
    lastKey.current = key;
    ref.current = list;
  }
  return ref.current;
}
