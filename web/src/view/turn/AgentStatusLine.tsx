/** The line above a turn: its headline, plan progress, model, step budget and elapsed time. */
import { Check, ChevronRight, CircleX, TriangleAlert } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { DraftProcess } from '../../agent/turn';
import { BrandGlyph } from '../brand/brand';
import { formatElapsed, useViewT } from '../i18n';
import { effortLabel } from './TurnEvents';
import { latestTodoProgress, type TodoProgress } from './todoProgress';
import { pendingWriteName, turnHeadline } from './timeline';
import { useTick } from './ToolCard';

type T = (key: string, params?: Record<string, unknown>) => string;

export function modelRunLabel(t: T, modelRuns: DraftProcess['modelRuns'], fallback?: string): string {
  const runs = modelRuns ?? [];
  const last = runs[runs.length - 1];
  if (!last) return fallback ?? '';
  const label = last.effort
    ? t('status.modelEffort', { model: last.model, effort: effortLabel(t, last.effort) })
    : last.model;
  const first = runs[0]!;
  return first.model !== last.model ? t('status.modelChange', { from: first.model, to: label }) : label;
}

export function PlanChip({ progress }: { progress: TodoProgress | undefined }) {
  const t = useViewT();
  if (!progress || progress.total < 2) return null;
  return (
    <span className="qv-chip" data-testid="plan-chip" title={progress.current?.content}>
      {t('status.plan', { done: progress.done, total: progress.total })}
      {progress.cancelled > 0 ? ` ×${progress.cancelled}` : ''}
    </span>
  );
}

export interface AgentStatusLineProps {
  process: DraftProcess;
  streaming: boolean;
  answerStarted: boolean;
  thinkingActive: boolean;
  stopped: boolean;
  awaitingAnswer?: boolean;
  onRetry?: (() => void) | undefined;
  onContinue?: (() => void) | undefined;
  collapsible?: boolean;
  open?: boolean;
  onToggle?: (() => void) | undefined;
  className?: string;
}

export function AgentStatusLine({
  process,
  streaming,
  answerStarted,
  thinkingActive,
  stopped,
  awaitingAnswer = false,
  onRetry,
  onContinue,
  collapsible,
  open,
  onToggle,
  className,
}: AgentStatusLineProps) {
  const t = useViewT();
  const status = awaitingAnswer
    ? 'running'
    : process.agentStatus === 'failed'
      ? 'failed'
      : streaming
        ? 'running'
        : 'done';
  const tools = process.agentTools ?? [];
  const running = status === 'running';
  const startedAt = useRef<number | null>(null);
  if (running && startedAt.current === null) startedAt.current = Date.now();
  if (!running) startedAt.current = null;
  const now = useTick(running);
  const [glow, setGlow] = useState(false);
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running) setGlow(true);
    wasRunning.current = running;
  }, [running]);
  if (status === 'done' && !tools.length) return null;
  const compacting = (process.turnEvents ?? []).some((e) => e.kind === 'compaction' && e.status === 'running');
  const headline = turnHeadline({
    status,
    tools,
    sourceCount: process.sources?.length ?? 0,
    thinkingActive,
    answerStarted,
    stopped,
    waitingBackground: process.waitingBackground ?? 0,
    compacting,
    writingFile: running ? pendingWriteName(process) : undefined,
  });
  const failedTool = tools.some((x) => x.status === 'failed');
  const hasSources = (process.sources?.length ?? 0) > 0;
  const icon =
    status === 'failed' ? (
      <CircleX size={14} className="qv-danger" aria-hidden />
    ) : status === 'done' && failedTool ? (
      <TriangleAlert size={14} className="qv-warn" aria-hidden />
    ) : status === 'done' && hasSources ? (
      <span className={glow ? 'qv-glow' : undefined}>
        <BrandGlyph size={14} />
      </span>
    ) : status === 'done' ? (
      <Check size={14} aria-hidden />
    ) : null;
  const tone = status === 'failed' ? 'qv-danger' : failedTool ? 'qv-warn' : 'qv-muted';
  const step = process.agentStep ?? 0;
  const max = process.agentMaxSteps ?? 0;
  const elapsed = running && startedAt.current !== null ? (now - startedAt.current) / 1000 : 0;
  const model = modelRunLabel(t, process.modelRuns);
  const body = (
    <>
      {icon}
      <span className={`${tone}${running ? ' qv-shimmer' : ''}`} data-testid="agent-status-headline">
        {headline}
      </span>
      <PlanChip progress={latestTodoProgress(tools)} />
      {model ? (
        <span className="qv-muted qv-truncate" style={{ maxWidth: '45%' }} data-testid="agent-status-model">
          {model}
        </span>
      ) : null}
      {running && max > 0 && step / max >= 0.7 ? (
        <span className="qv-warn" title={t('status.budgetTip')}>
          {t('status.steps', { step, max })}
        </span>
      ) : null}
      {running && elapsed >= 3 ? <span className="qv-muted">{formatElapsed(elapsed)}</span> : null}
    </>
  );
  return (
    <div className={`qv-status-line ${className ?? ''}`} data-testid="agent-status" data-status={status}>
      {collapsible ? (
        <button type="button" className="qv-status-toggle" aria-expanded={open} onClick={onToggle}>
          {body}
          <span className="qv-muted">{open ? t('status.hide') : t('status.show')}</span>
          <ChevronRight size={12} className={open ? 'qv-rot90' : ''} aria-hidden />
        </button>
      ) : (
        body
      )}
      {status === 'failed' && (onContinue || onRetry) ? (
        <button type="button" onClick={onContinue ?? onRetry}>
          {onContinue ? t('status.continue') : t('status.retry')}
        </button>
      ) : null}
    </div>
  );
}
