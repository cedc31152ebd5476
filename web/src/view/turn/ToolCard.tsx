/** The card of one tool call and the card of a run of read-only calls. */
import { Ban, Check, ChevronRight, CircleX, TriangleAlert } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { subagentHeadline, type GuardianMetaVerdict, type SubagentToolMeta } from '../../agent/turn';
import { subagentTranscriptOf } from './subagentTranscript';
import { classifySkillPath } from '../../skills/skillFiles';
import { formatDuration, formatElapsed, useViewT } from '../i18n';
import { DiffCounter, HunkDiff } from '../diff/DiffViews';
import { Collapsible } from './Collapsible';
import { FileLinkCard } from '../files/FileLinkCard';
import { useMarkdownEnv } from '../markdown/MarkdownContext';
import { useTurnContext } from './TurnContext';
import { useToolDetailLoader, type ToolDetailLoader } from './toolDetailLoader';
import { OpenInTerminalButton, terminalRunIdOf } from '../workbench/terminal/OpenInTerminalButton';
import { OpenVisualButton, visualIdOf } from '../workbench/visual/OpenVisualButton';
import {
  AnsiText,
  CopyButton,
  DetailLinks,
  DirListPane,
  FileResultPane,
  ImageResultPane,
  InputBlock,
  SecretPane,
  SubRunCard,
  KeyValueRows,
  MachinePane,
  ResultText,
  ShellEnvPane,
  ShellOutputPane,
  SourceListPane,
  TodoListPane,
  UrlPane,
} from './panes';
import { describeToolStep, isPathTool, splitDirFile, type GroupMember, type StepDescription } from './timeline';
import {
  describeTodoStep,
  editHunkFromMeta,
  createdFileHunk,
  hunkLineCounts,
  splitLines,
  type EditHunk,
} from './todoProgress';
import { ToolDetailSheet } from './ToolDetailSheet';
import { GuiStep, guiStepOf } from './GuiStep';
import { BrowserStepRow, LiveViewButton, browserStepOf } from './BrowserStep';
import { buildToolDetail, exitCodeText, resultCopyText, toolCallView, type ToolCallView } from './toolDetail';
import { GENERIC_READ, toolVisual, type ToolVisual } from './toolVisuals';

/** Re-renders every second while on; answers the current time. */
export function useTick(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

function collapse(text: string | undefined): string {
  return (text ?? '').replace(/\s+/g, ' ').trim();
}

function subagentStep(meta: SubagentToolMeta): string {
  const transcript = meta.subTranscript;
  return subagentHeadline(typeof transcript === 'string' ? transcript : (subagentTranscriptOf(meta)?.content ?? ''));
}

export type GuardianVerdict = GuardianMetaVerdict;

export function GuardianChip({ verdict }: { verdict: GuardianVerdict }) {
  const t = useViewT();
  const state = verdict.error ? 'failed' : verdict.outcome === 'allow' ? 'allowed' : 'escalated';
  const stateText = t(`guardian.${state}`);
  const risk = verdict.riskLevel ? t(`guardian.risk.${verdict.riskLevel}`) : '';
  const lines = [
    `${t('guardian.title')} · ${stateText}${risk ? ` · ${risk}` : ''}`,
    verdict.rationale ?? '',
    verdict.error ?? '',
    typeof verdict.toolCalls === 'number' && typeof verdict.durationMs === 'number'
      ? t('guardian.checks', { calls: verdict.toolCalls, seconds: Math.round(verdict.durationMs / 1000) })
      : '',
    typeof verdict.credits === 'number' ? t('guardian.credits', { credits: verdict.credits }) : '',
  ].filter(Boolean);
  return (
    <span
      className={`qv-chip ${state === 'allowed' ? 'qv-muted' : 'qv-warn'}`}
      data-testid={`tool-guardian-${state}`}
      data-guardian={state}
      title={lines.join('\n')}
    >
      {stateText}
    </span>
  );
}

/** A scroll box that follows its growing end while the user stays near it; `content` changes as it grows. */
function useFollowEnd<T extends HTMLElement>(content: unknown) {
  const box = useRef<T>(null);
  const lastHeight = useRef(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (el.scrollTop + el.clientHeight >= lastHeight.current - 24) el.scrollTop = el.scrollHeight;
    lastHeight.current = el.scrollHeight;
  }, [content]);
  return box;
}

/** The output of a piped shell run while it runs, kept scrolled to its end unless the user scrolled up. */
export function LiveShellOutput({ text }: { text: string }) {
  const box = useFollowEnd<HTMLPreElement>(text);
  return (
    <div className="qv-term qv-tool-body" data-testid="tool-live-output">
      <pre ref={box} className="qv-mono qv-block" style={{ maxHeight: '9rem', overflow: 'auto' }}>
        <AnsiText text={text} />
      </pre>
    </div>
  );
}

export function LiveWritePreview({ hunk }: { hunk: EditHunk }) {
  const box = useFollowEnd<HTMLDivElement>(hunk.after);
  return (
    <div ref={box} data-testid="tool-live-write" style={{ maxHeight: '9rem', overflow: 'auto' }}>
      <HunkDiff hunk={hunk} maxH="none" />
    </div>
  );
}

/** Tools whose `path` argument names one file, or one folder, that the file link card can act on. */
const LINKED_FILE_TOOLS = new Set(['read_file', 'write_file', 'edit', 'open_path', 'export_pdf']);
const LINKED_DIR_TOOLS = new Set(['list_dir']);

function PathDetail({ detail, full, link }: { detail: string; full: string; link?: { path: string; isDir: boolean } }) {
  const env = useMarkdownEnv();
  const split = splitDirFile(detail);
  const text = !split ? (
    <span className="qv-tool-detail" title={full}>
      {detail}
    </span>
  ) : (
    <span className="qv-tool-detail qv-path" title={full}>
      <span className="qv-path-dir">{split.dir}</span>
      <span className="qv-path-file">{split.file}</span>
    </span>
  );
  if (!link || !env.workspacePath) return text;
  return (
    <FileLinkCard
      link={{
        workspacePath: env.workspacePath,
        path: link.path,
        ...(env.roots ? { roots: env.roots } : {}),
        ...(env.hints ? { hints: env.hints } : {}),
      }}
      isDir={link.isDir}
    >
      {text}
    </FileLinkCard>
  );
}

function linkedPathOf(data: ToolCallView): { path: string; isDir: boolean } | undefined {
  const path = typeof data.args?.path === 'string' ? data.args.path.trim() : '';
  if (!path) return undefined;
  if (LINKED_FILE_TOOLS.has(data.name)) return { path, isDir: false };
  if (LINKED_DIR_TOOLS.has(data.name) && path !== '.') return { path, isDir: true };
  return undefined;
}

export interface ToolCardProps {
  data: ToolCallView;
  workspaceName?: string | undefined;
  turnLive: boolean;
  embedded?: boolean;
  className?: string;
}

/** The line after the verb: an error, an exit summary, a subagent's current step, progress or the target. */
function detailLine(
  data: ToolCallView,
  description: StepDescription,
  lines: { errorLine: string; exitLine: string; currentStep: string; progress: string },
): React.ReactNode {
  const { errorLine, exitLine, currentStep, progress } = lines;
  if (errorLine) return <span className="qv-tool-detail qv-danger">{errorLine}</span>;
  else if (exitLine) return <span className="qv-tool-detail qv-warn">{exitLine}</span>;
  else if (currentStep) {
    return (
      <span className="qv-tool-detail">
        {description.detail}
        {' · '}
        <span data-testid="subagent-current-step">{currentStep}</span>
      </span>
    );
  } else if (progress)
    return (
      <span className="qv-tool-detail" data-testid="dispatch-progress">
        {progress}
      </span>
    );
  else if (isPathTool(data.name) && description.detail && data.meta?.requested === undefined)
    return (
      <PathDetail
        detail={description.detail}
        full={description.detailFull ?? description.detail}
        {...(linkedPathOf(data) ? { link: linkedPathOf(data)! } : {})}
      />
    );
  else if (description.detail) return <span className="qv-tool-detail">{description.detail}</span>;

  return <span className="qv-tool-spacer" />;
}

interface StatusFacts {
  active: boolean;
  queued: boolean;
  stalled: boolean;
  failed: boolean;
  cancelled: boolean;
  nonZero: boolean;
  exitLine: string;
  elapsed: string;
  counts: { adds: number; dels: number };
}

/** The right end of the head: running, queued, unfinished, failed or done, with its facts. */
function ToolStatus({ data, facts }: { data: ToolCallView; facts: StatusFacts }) {
  const t = useViewT();
  const meta = data.meta ?? {};
  const { active, queued, stalled, failed, cancelled, nonZero, exitLine, elapsed, counts } = facts;
  const guardian = meta.guardian?.[meta.guardian.length - 1];
  const subRun = meta.subRun ?? [];
  if (active) {
    return (
      <span className="qv-tool-status" data-testid="tool-running">
        {meta.guardianPending ? <span data-testid="tool-guardian-pending">{t('card.guardianPending')}</span> : null}
        {meta.subModel !== undefined ? (
          <span data-testid="tool-sub-model" title={t('card.subModel', { model: meta.subModel })}>
            {meta.subModel}
          </span>
        ) : null}
        {subRun.length ? <span>{t('card.steps', { count: subRun.length })}</span> : null}
        {elapsed ? <span>{elapsed}</span> : null}
        {data.live ? <DiffCounter adds={data.live.lines} dels={0} /> : null}
      </span>
    );
  } else if (queued)
    return (
      <span className="qv-tool-status" data-testid="tool-queued">
        {t('card.queued')}
      </span>
    );
  else if (stalled) {
    return (
      <span className="qv-tool-status qv-muted" data-testid="tool-stalled">
        {subRun.length ? `${t('card.steps', { count: subRun.length })} ` : ''}
        {t('card.unfinished')}
      </span>
    );
  } else if (failed) {
    return (
      <span className="qv-tool-status">
        {guardian ? <GuardianChip verdict={guardian} /> : null}
        {typeof data.ms === 'number' ? <span className="qv-muted">{formatDuration(data.ms)}</span> : null}
        {cancelled ? (
          <span className="qv-muted" data-testid="tool-cancelled">
            <Ban size={12} aria-hidden /> {t('card.cancelled')}
          </span>
        ) : (
          <span className="qv-danger" data-testid="tool-failed" title={data.error || t('card.failed')}>
            <CircleX size={13} aria-label={data.error || t('card.failed')} />
          </span>
        )}
      </span>
    );
  } else {
    const count = data.count ?? 0;
    return (
      <span className="qv-tool-status">
        {guardian ? <GuardianChip verdict={guardian} /> : null}
        <DiffCounter adds={counts.adds} dels={counts.dels} />
        {meta.subModel !== undefined ? (
          meta.subFallbackFrom !== undefined ? (
            <span className="qv-warn" title={t('card.subFallback', { model: meta.subFallbackFrom })}>
              ↩ {meta.subModel}
            </span>
          ) : (
            <span className="qv-muted" title={t('card.subModel', { model: meta.subModel })}>
              {meta.subModel}
            </span>
          )
        ) : null}
        {meta.subCredits !== undefined ? (
          <span className="qv-muted">{t('card.credits', { credits: meta.subCredits })}</span>
        ) : null}
        {data.todo ? (
          <TodoProgressBar
            done={data.todo.progress.done}
            total={data.todo.progress.total}
            cancelled={data.todo.progress.cancelled}
          />
        ) : (
          <>
            {count > 0 ? <span className="qv-muted">{t('card.results', { count })}</span> : null}
            {typeof data.ms === 'number' ? <span className="qv-muted">{formatDuration(data.ms)}</span> : null}
            {nonZero ? (
              <span className="qv-warn" data-testid="tool-exit-nonzero" title={exitLine}>
                <TriangleAlert size={12} aria-hidden /> {exitCodeText(meta.exitCode)}
              </span>
            ) : (
              <Check size={13} className="qv-ok" data-testid="tool-ok" aria-hidden />
            )}
          </>
        )}
      </span>
    );
  }
}

/**
 * Asks the loader for a card's omitted fields while the card is open: once per omitted list
 * (`omittedKey`, empty when there is nothing to load). Answers whether a load is under way.
 */
function useOmittedDetail(omittedKey: string, toolId: string | undefined, loader: ToolDetailLoader | null): boolean {
  const asked = useRef('');
  const mounted = useRef(true);
  const [loadingKey, setLoadingKey] = useState('');
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (!omittedKey || !toolId || !loader || asked.current === omittedKey) return;
    asked.current = omittedKey;
    setLoadingKey(omittedKey);
    loader
      .load(toolId)
      .catch((error: unknown) => console.warn('tool detail not loaded', error))
      .finally(() => {
        if (mounted.current) setLoadingKey((key) => (key === omittedKey ? '' : key));
      });
  }, [omittedKey, toolId, loader]);
  return !!loadingKey && loadingKey === omittedKey;
}

function ToolCardInner({ data, workspaceName, turnLive, embedded, className }: ToolCardProps) {
  const t = useViewT();
  const turn = useTurnContext();
  const meta = data.meta ?? {};
  const failed = data.status === 'failed';
  const cancelled = failed && meta.cancelled === true;
  const hardFailure = failed && !cancelled;
  const errorLine = hardFailure ? collapse(data.error) : '';
  const nonZero = data.status === 'done' && meta.phase === 'exit_nonzero';
  const exitLine = nonZero ? collapse(meta.exitSummary) : '';
  const taskTitle = typeof data.args?.task_id === 'string' ? turn.taskTitles.get(data.args.task_id) : undefined;
  const description: StepDescription =
    meta.requested !== undefined
      ? { verb: t('card.unknownTool'), detail: meta.requested }
      : data.todo
        ? describeTodoStep(data.todo)
        : describeToolStep(data.name, data.args, data.arg, taskTitle !== undefined ? { taskTitle } : {});
  const queued = data.status === 'running' && turnLive && !!data.queued;
  const background = data.name === 'task' && meta.background === 'running';
  const active = (data.status === 'running' && turnLive && !data.queued) || background;
  const stalled = data.status === 'running' && !turnLive && !background;
  const now = useTick(active);
  const currentStep = data.status === 'running' && data.name === 'task' ? subagentStep(meta) : '';
  const progress =
    data.status === 'running' &&
    data.name === 'session_dispatch' &&
    meta.finished !== undefined &&
    meta.total !== undefined
      ? t('card.dispatchProgress', { finished: meta.finished, total: meta.total })
      : '';

  const liveHunk: EditHunk | undefined = data.live
    ? { line: data.live.firstLine, before: '', after: data.live.tail }
    : undefined;
  const hunk = liveHunk ?? editHunkFromMeta(meta) ?? createdFileHunk(meta, data.args);
  const counts = useMemo(() => {
    if (!hunk) return { adds: 0, dels: 0 };
    if (meta.created === true && hunk.truncated && typeof data.args?.content === 'string')
      return { adds: splitLines(data.args.content).length, dels: 0 };
    return hunkLineCounts(hunk);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a hunk rebuilt with the same text keeps its counts
  }, [hunk?.before, hunk?.after, meta.created, data.args?.content]);
  const detail = useMemo(() => buildToolDetail(data, 1200), [data]);
  const subRun = meta.subRun ?? [];
  const loader = useToolDetailLoader();
  const omittedKey = loader && data.toolId && data.omitted?.length ? data.omitted.join('\n') : '';
  const openable = data.live ? !!liveHunk : detail.any || !!hunk || subRun.length > 0 || !!omittedKey;

  const [touched, setTouched] = useState(false);
  const [userOpen, setUserOpen] = useState(false);
  const [bodyCreated, setBodyCreated] = useState(false);
  const [sheet, setSheet] = useState(false);
  const liveOpen = !!data.live;
  const open = touched ? userOpen : liveOpen;
  const loading = useOmittedDetail(open ? omittedKey : '', data.toolId, loader);
  const lastLive = useRef<EditHunk | undefined>(undefined);
  if (liveHunk) lastLive.current = liveHunk;
  const shownLive = liveOpen ? liveHunk : !touched && lastLive.current && !open ? lastLive.current : undefined;

  const toggle = () => {
    if (!openable) return;
    setTouched(true);
    setBodyCreated(true);
    setUserOpen(!open);
  };

  const visual = toolVisual(data.name, data.args);
  const family = hardFailure ? 'danger' : visual.family;
  const tone = hardFailure ? 'danger' : nonZero ? 'warn' : undefined;
  const elapsed = active && data.startedAt ? formatElapsed((now - data.startedAt) / 1000) : '';

  const detailNode = detailLine(data, description, { errorLine, exitLine, currentStep, progress });
  const terminalRunId = terminalRunIdOf(data.name, meta as Record<string, unknown>);
  const visualId = visualIdOf(data.name, data.status, data.toolId);
  const status = (
    <ToolStatus
      data={data}
      facts={{ active, queued, stalled, failed, cancelled, nonZero, exitLine, elapsed, counts }}
    />
  );

  const liveOutput =
    data.status === 'running' && typeof meta.liveOutput === 'string' && meta.liveOutput ? meta.liveOutput : '';
  const primaryBody = !!hunk || !!detail.input || detail.hasResult || subRun.length > 0 || (failed && !!data.error);
  const showFailure = failed && !(detail.kind === 'shell' && Object.keys(meta).length > 0);
  return (
    <div
      className={`qv-tool-card qv-family-${family} ${embedded ? 'qv-embedded' : ''} ${className ?? ''}`}
      data-testid="tool-card"
      data-tool-name={data.name}
      data-tool-id={data.toolId}
      data-tool-status={data.status}
      data-tool-active={active ? '' : undefined}
      data-tool-live={data.live ? '' : undefined}
      data-tool-tone={tone}
    >
      <div
        className="qv-tool-head"
        role="button"
        tabIndex={openable ? 0 : -1}
        aria-expanded={openable ? open : undefined}
        onClick={toggle}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            toggle();
          }
        }}
      >
        <span className={`qv-tool-bar${active ? ' qv-shimmer' : ''}`} aria-hidden />
        <visual.Icon
          size={14}
          className={`qv-tool-icon ${hardFailure ? 'qv-danger' : nonZero ? 'qv-warn' : ''}`}
          aria-hidden
        />
        <span className={`qv-tool-verb${active ? ' qv-shimmer' : ''}`} data-testid="tool-verb">
          {description.verb}
        </span>
        {detailNode}
        {terminalRunId && !turn.phone ? (
          <OpenInTerminalButton runId={terminalRunId} testId="tool-open-terminal" />
        ) : null}
        {visualId && !turn.phone ? <OpenVisualButton toolId={visualId} testId="tool-open-visual" /> : null}
        {status}
        {openable ? (
          <ChevronRight size={14} className={open ? 'qv-rot90' : ''} aria-hidden />
        ) : (
          <span className="qv-chevron-slot" />
        )}
      </div>
      {guiStepOf(meta) ? (
        <GuiStep step={guiStepOf(meta)!} thumb={typeof meta.guiThumb === 'string' ? meta.guiThumb : undefined} />
      ) : null}
      {data.name === 'browser_use' && browserStepOf(meta) ? (
        <BrowserStepRow
          step={browserStepOf(meta)!}
          thumb={typeof meta.browserThumb === 'string' ? meta.browserThumb : undefined}
          steps={turn.browserSteps ?? []}
          id={data.toolId ?? ''}
        />
      ) : null}
      {data.name === 'browser_use' ? <LiveViewButton /> : null}
      {liveOutput ? <LiveShellOutput text={liveOutput} /> : null}
      {bodyCreated || shownLive ? (
        <Collapsible open={open || !!(liveOpen && shownLive)} testId="tool-detail" contentClassName="qv-tool-body">
          <div style={{ maxHeight: '24rem', overflow: 'auto' }}>
            {shownLive ? (
              <LiveWritePreview hunk={shownLive} />
            ) : (
              <>
                {loading ? (
                  <div className="qv-muted" data-testid="tool-detail-loading">
                    {t('card.loadingDetails')}
                  </div>
                ) : null}
                {hunk ? <HunkDiff hunk={hunk} /> : null}
                {!hunk && detail.input ? (
                  <InputBlock label={detail.input.label} text={detail.input.text} truncated={detail.input.truncated} />
                ) : null}
                <SubRunCard meta={meta} running={data.status === 'running' && turnLive} />
                <KindPane data={data} kind={detail.kind} workspaceName={workspaceName} hidePreview={!!hunk} />
                {detail.text ? <ResultText text={detail.text} markdown={detail.textMarkdown} /> : null}
                {showFailure ? (
                  <div className="qv-danger" data-testid="tool-error">
                    {data.error || t('card.failed')}
                  </div>
                ) : null}
                <div className="qv-tool-secondary" data-testid="tool-detail-secondary">
                  {detail.args.filter((r) => !(hunk && (r.key === 'old_string' || r.key === 'new_string'))).length ? (
                    <>
                      {primaryBody || detail.args.length > 2 ? (
                        <div className="qv-pane-head">{t('card.arguments')}</div>
                      ) : null}
                      <KeyValueRows
                        rows={detail.args.filter((r) => !(hunk && (r.key === 'old_string' || r.key === 'new_string')))}
                        testId="tool-args"
                      />
                    </>
                  ) : null}
                  {detail.kind === 'shell' ? <ShellEnvPane meta={meta} workspaceName={workspaceName} /> : null}
                  <KeyValueRows rows={detail.meta} testId="tool-meta" />
                </div>
                {meta.budgetTruncated === true ? <div className="qv-warn">{t('card.budgetTruncated')}</div> : null}
                <DetailLinks
                  links={detail.links}
                  extra={
                    <>
                      {terminalRunId ? (
                        <OpenInTerminalButton runId={terminalRunId} testId="tool-body-open-terminal" />
                      ) : null}
                      {visualId ? <OpenVisualButton toolId={visualId} testId="tool-body-open-visual" /> : null}
                      {open ? <CopyButton text={resultCopyText(data)} label={t('card.copyResult')} /> : null}
                      <button
                        type="button"
                        className="qv-link-button"
                        data-testid="tool-full-details"
                        onClick={() => setSheet(true)}
                      >
                        {t('card.fullDetails')}
                      </button>
                    </>
                  }
                />
              </>
            )}
          </div>
        </Collapsible>
      ) : null}
      {sheet ? (
        <ToolDetailSheet open={sheet} onOpenChange={setSheet} data={data} workspaceName={workspaceName} />
      ) : null}
    </div>
  );
}

function KindPane({
  data,
  kind,
  workspaceName,
  hidePreview,
}: {
  data: ToolCallView;
  kind: string;
  workspaceName?: string | undefined;
  hidePreview: boolean;
}) {
  const meta = data.meta ?? {};
  switch (kind) {
    case 'shell':
      return <ShellOutputPane meta={meta} stdoutLimit={4000} stderrLimit={2000} />;
    case 'file':
      return <FileResultPane meta={meta} workspaceName={workspaceName} hidePreview={hidePreview} maxH="12rem" />;
    case 'dir':
      return meta.entries ? <DirListPane meta={meta} limit={60} /> : null;
    case 'sources':
      return data.sources?.length ? <SourceListPane sources={data.sources} /> : null;
    case 'url': {
      const url = typeof data.args?.url === 'string' ? data.args.url : data.arg;
      return url ? <UrlPane url={url} meta={meta} /> : null;
    }
    case 'todos':
      return meta.todos ? (
        <TodoListPane
          meta={meta}
          changed={
            new Set(
              [...(data.todo?.completed ?? []), ...(data.todo?.started ?? []), ...(data.todo?.added ?? [])].map(
                (i) => i.id,
              ),
            )
          }
        />
      ) : null;
    case 'machine':
      return meta.os !== undefined ? <MachinePane meta={meta} /> : null;
    case 'image':
      return <ImageResultPane meta={meta} />;
    case 'secret':
      return meta.secret !== undefined ? <SecretPane secret={meta.secret} /> : null;
    default:
      return null;
  }
}

const VIEW_FIELDS: (keyof ToolCallView)[] = [
  'name',
  'status',
  'arg',
  'args',
  'ms',
  'startedAt',
  'queued',
  'error',
  'count',
  'sources',
  'meta',
  'resultText',
  'resultTruncated',
  'todo',
  'toolId',
  'omitted',
  'live',
];

function sameLive(a: ToolCallView['live'], b: ToolCallView['live']): boolean {
  return a === b || (!!a && !!b && a.tail === b.tail && a.firstLine === b.firstLine && a.lines === b.lines);
}

export function sameToolCardProps(a: ToolCardProps, b: ToolCardProps): boolean {
  if (
    a.workspaceName !== b.workspaceName ||
    a.turnLive !== b.turnLive ||
    a.embedded !== b.embedded ||
    a.className !== b.className
  )
    return false;
  return VIEW_FIELDS.every((field) =>
    field === 'live' ? sameLive(a.data.live, b.data.live) : a.data[field] === b.data[field],
  );
}

export const ToolCard = memo(ToolCardInner, sameToolCardProps);

export function TodoProgressBar({ done, total, cancelled }: { done: number; total: number; cancelled: number }) {
  const ratio = total > 0 ? done / total : 0;
  return (
    <span className="qv-todo-progress" data-testid="todo-progress">
      <span className="qv-todo-track" style={{ display: 'inline-block', width: '2.5rem', height: 4 }}>
        <span
          data-testid="todo-progress-fill"
          style={{ display: 'block', height: '100%', width: `${Math.round(ratio * 100)}%` }}
        />
      </span>{' '}
      {done}/{total}
      {cancelled > 0 ? ` ×${cancelled}` : ''}
    </span>
  );
}

// ---- group card ----

const COUNTING: Record<string, string> = {
  list_dir: 'listDir',
  grep: 'grep',
  glob: 'glob',
  lsp: 'lsp',
  memory_search: 'memorySearch',
  skill: 'skill',
  search_web: 'search',
  web_search: 'search',
  open_url: 'openUrl',
  task_output: 'taskOutput',
};

/**
 * Reads of skill documents only are consultations; fewer distinct targets than reads means files
 * read again; otherwise each read is a file of its own.
 */
function readFilePhrase(members: GroupMember[], distinctTargets: number): string {
  const paths = members.map((m) => {
    const args = m.live?.args ?? {};
    const path = args.path ?? args.filename ?? m.marker.arg;
    return typeof path === 'string' ? path : '';
  });
  if (paths.every((path) => classifySkillPath(path))) return 'skill';
  return distinctTargets < members.length ? 'readFileAgain' : 'readFiles';
}

function memberTarget(member: GroupMember, taskTitles: Map<string, string>): string {
  const args = member.live?.args ?? {};
  const name = member.live?.name ?? member.marker.name;
  const s = (v: unknown) => (typeof v === 'string' ? v : undefined);
  if (name === 'grep' || name === 'glob') return s(args.pattern) ?? member.marker.arg ?? '';
  if (name === 'search_web' || name === 'web_search') {
    const q = s(args.query) ?? member.marker.arg;
    return q ? `“${q}”` : '';
  }
  if (name === 'open_url') {
    const url = s(args.url) ?? member.marker.arg ?? '';
    try {
      return new URL(url).hostname.replace(/^www\./, '');
    } catch {
      return url;
    }
  }
  if (name === 'lsp') return s(args.query) ?? (s(args.path) ?? '').split('/').filter(Boolean).pop() ?? '';
  if (name === 'task_output') {
    const id = s(args.task_id) ?? '';
    return taskTitles.get(id) ?? id;
  }
  if (name === 'skill' || name === 'session_read' || name === 'get_mcp_tools' || typeof args.action === 'string') {
    const step = describeToolStep(name, args, member.marker.arg);
    return step.detail || step.verb;
  }
  const path = s(args.path) ?? s(args.filename) ?? member.marker.arg ?? '';
  if (name === 'list_dir' && (path === '' || path === '.')) return 'ROOT';
  if (name === 'read_file' && classifySkillPath(path)) return describeToolStep(name, args, member.marker.arg).detail;
  return path.split(/[/\\]/).filter(Boolean).pop() ?? path;
}

export interface ToolGroupCardProps {
  members: GroupMember[];
  workspaceName?: string | undefined;
  turnLive: boolean;
  growing: boolean;
  className?: string;
}

function ToolGroupCardInner({ members, workspaceName, turnLive, growing, className }: ToolGroupCardProps) {
  const t = useViewT();
  const turn = useTurnContext();
  const running = (m: GroupMember) => m.live?.status === 'running';
  const active = turnLive && (growing || members.some(running));
  const [userOpen, setUserOpen] = useState<boolean | null>(null);
  const open = userOpen ?? active;
  const [created, setCreated] = useState(open);
  useEffect(() => {
    if (open) setCreated(true);
  }, [open]);
  const total = members.length;
  const failed = members.filter((m) => m.live?.status === 'failed').length;
  const finished = members.filter((m) => !m.live || m.live.status !== 'running').length;
  const current = turnLive ? members.find((m) => running(m) && !m.live?.queued) : undefined;
  const queued = turnLive && !current && members.some((m) => running(m) && m.live?.queued);
  const stalled = !turnLive && members.some(running);
  const names = new Set(members.map((m) => m.live?.name ?? m.marker.name));
  const visual: ToolVisual = names.size === 1 ? toolVisual([...names][0]!) : GENERIC_READ;
  const now = useTick(!!current);

  let verb: string;
  let detail: string;
  let pathDetail = false;
  if (current) {
    const step = describeToolStep(current.live!.name, current.live!.args, current.marker.arg);
    verb = t('group.currentVerb', { verb: step.verb });
    detail = step.detail;
    pathDetail = isPathTool(current.live!.name);
  } else {
    const targets = [
      ...new Set(
        members
          .map((m) => memberTarget(m, turn.taskTitles))
          .map((x) => (x === 'ROOT' ? t('group.rootDir') : x))
          .filter(Boolean),
      ),
    ];
    const joined = targets.join(', ');
    if (names.size === 1) {
      const name = [...names][0]!;
      const phrase = name === 'read_file' ? readFilePhrase(members, targets.length) : COUNTING[name];
      if (phrase) {
        verb = t(`group.count.${phrase}`, { count: total });
        detail = joined;
      } else {
        const verbs = new Set(members.map((m) => describeToolStep(name, m.live?.args, m.marker.arg).verb));
        if (verbs.size === 1) {
          verb = `${[...verbs][0]} × ${total}`;
          detail = targets.every((x) => x === [...verbs][0]) ? '' : joined;
        } else {
          verb = `${describeToolStep(name, {}, undefined).verb} × ${total}`;
          detail = joined;
        }
      }
    } else {
      verb = t('group.explore', { count: total });
      detail = joined;
    }
  }

  let status: React.ReactNode;
  if (current) {
    status = (
      <span className="qv-tool-status" data-testid="tool-group-running">
        {finished}/{total}
        {current.live?.startedAt ? ` ${formatElapsed((now - current.live.startedAt) / 1000)}` : ''}
      </span>
    );
  } else if (queued) status = <span className="qv-tool-status">{t('card.queued')}</span>;
  else if (stalled) status = <span className="qv-tool-status qv-muted">{t('card.unfinished')}</span>;
  else if (failed * 2 > total)
    status = (
      <span className="qv-tool-status qv-warn" data-testid="tool-group-failures">
        {t('group.succeeded', { done: total - failed, total })}
      </span>
    );
  else status = <Check size={13} className="qv-ok" data-testid="tool-group-ok" aria-hidden />;

  return (
    <div
      className={`qv-tool-card qv-tool-group qv-family-${visual.family} ${className ?? ''}`}
      data-testid="tool-group"
      data-tool-active={active ? '' : undefined}
    >
      <div
        className="qv-tool-head"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={() => {
          setCreated(true);
          setUserOpen(!open);
        }}
      >
        <span className={`qv-tool-bar${active ? ' qv-shimmer' : ''}`} aria-hidden />
        <visual.Icon size={14} className="qv-tool-icon" aria-hidden />
        <span className={`qv-tool-verb${active ? ' qv-shimmer' : ''}`} data-testid="tool-group-verb">
          {verb}
        </span>
        {pathDetail && detail ? (
          <PathDetail detail={detail} full={detail} />
        ) : (
          <span className="qv-tool-detail" data-testid="tool-group-detail-line">
            {detail}
          </span>
        )}
        {status}
        <ChevronRight size={14} className={open ? 'qv-rot90' : ''} aria-hidden />
      </div>
      {created ? (
        <Collapsible open={open} testId="tool-group-detail">
          {members.map((member) => (
            <ToolCard
              key={member.marker.id ?? member.index}
              data={toolCallView(member.marker, member.live)}
              workspaceName={workspaceName}
              turnLive={turnLive}
              embedded
            />
          ))}
        </Collapsible>
      ) : null}
    </div>
  );
}

const ENTRY_FIELDS = [
  'id',
  'name',
  'status',
  'queued',
  'args',
  'meta',
  'startedAt',
  'ms',
  'error',
  'count',
  'sources',
  'resultText',
  'resultTruncated',
  'omitted',
] as const;

/** Drafts are copied per update; an entry is the same when its fields are. */
function sameEntry(a: GroupMember['live'], b: GroupMember['live']): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return ENTRY_FIELDS.every((field) => a[field] === b[field]);
}

export function sameGroupProps(a: ToolGroupCardProps, b: ToolGroupCardProps): boolean {
  if (
    a.workspaceName !== b.workspaceName ||
    a.turnLive !== b.turnLive ||
    a.growing !== b.growing ||
    a.className !== b.className
  )
    return false;
  if (a.members.length !== b.members.length) return false;
  return a.members.every((m, i) => {
    const n = b.members[i]!;
    return (
      m.index === n.index &&
      sameEntry(m.live, n.live) &&
      m.marker.id === n.marker.id &&
      m.marker.name === n.marker.name &&
      m.marker.arg === n.marker.arg &&
      m.marker.count === n.marker.count
    );
  });
}

export const ToolGroupCard = memo(ToolGroupCardInner, sameGroupProps);

/** The web search that can precede a plain chat answer, as a card of the search tool. */
export function SearchStatusCard({
  process,
  streaming,
  className,
}: {
  process: import('../../agent/turn').DraftProcess;
  streaming: boolean;
  className?: string;
}) {
  const t = useViewT();
  const state = process.searchStatus;
  if (!state || state === 'off' || state === 'skipped') return null;
  const queries = process.queries?.filter(Boolean) ?? [];
  const sources = process.sources ?? [];
  const data: ToolCallView = {
    name: 'search_web',
    status: state === 'searching' ? 'running' : state === 'failed' ? 'failed' : 'done',
    arg: queries.length ? queries.join('; ') : process.query,
    args: { query: queries.length ? queries.join('; ') : process.query },
    ms: (process as { searchMs?: number }).searchMs,
    error: state === 'failed' ? (process.errorMsg ?? t('search.failed')) : undefined,
    count: sources.length > 0 ? sources.length : undefined,
    sources,
  };
  return <ToolCard data={data} turnLive={streaming} {...(className ? { className } : {})} />;
}
