/**
 * The terminal panel: one tab per shell task of the conversation (or of all), a live view of the
 * current one, its status bar, and the host that docks the panel beside the chat.
 */
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { writeClipboardText } from '../../../core/shell';
import { formatElapsed, useViewT } from '../../i18n';
import { useElementWidth } from '../../hooks/useElementWidth';
import { useFormFactor } from '../../hooks/useFormFactor';
import { useUiStore } from '../../hooks/useUiStore';
import { useComputerBridge } from '../../services/ServicesProvider';
import { TERMINAL_PANE } from './paneWidth';
import { DockedPane } from './DockedPane';
import { TaskLogView } from './TaskLogView';
import {
  hideTerminalTab,
  requestTerminalOpen,
  setActiveTerminal,
  setTerminalScopeAll,
  takeTerminalOpenRequest,
  terminalScopeKey,
  terminalTabs,
} from './terminalTabs';
import { mountedViews, terminalDot, terminalTabLabel, userShellRunId, type ShellTask } from './terminalTasks';
import { TerminalView, type TerminalHandle } from './TerminalView';
import { usePhoneTerminalRoute } from './phoneTerminalRoute';
import { useAndroidBack } from '../../ui/androidBackStack';
import { openUserShell, useShellAvailable, useTerminalSource, useTerminals } from './useTerminals';
import { useNowEvery } from '../../hooks/useNowEvery';

const DOT_COLOUR = {
  neutral: 'var(--qv-muted)',
  danger: 'var(--qv-danger, #d95f5f)',
  warning: 'var(--qv-warn, #d9b45f)',
  ok: 'var(--qv-ok, #6cbf7a)',
} as const;

const useNow = (on: boolean) => useNowEvery(1000, on);

function TerminalTab({
  task,
  current,
  onSelect,
  onClose,
}: {
  task: ShellTask;
  current: boolean;
  onSelect(): void;
  onClose(): void;
}) {
  const t = useViewT();
  const name = terminalTabLabel(task) ?? t('terminal.myTerminal');
  const dot = terminalDot(task);
  return (
    <div
      role="tab"
      tabIndex={0}
      aria-selected={current}
      title={task.command ?? name}
      data-testid="terminal-tab"
      data-run-id={task.runId}
      className={`flex min-w-0 shrink-0 cursor-pointer items-center gap-1.5 rounded-md px-2 py-1 text-xs ${current ? 'bg-[var(--qv-hover)] font-medium' : 'text-[var(--qv-muted)] hover:bg-[var(--qv-hover)]'}`}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <span
        aria-hidden
        data-dot={dot}
        className={`inline-block h-1.5 w-1.5 shrink-0 rounded-full ${dot === 'ok' ? 'qv-breathe' : ''}`}
        style={{ background: DOT_COLOUR[dot] }}
      />
      <span className="max-w-[14rem] truncate">{name}</span>
      {task.finished && task.exitCode !== undefined && task.exitCode !== 0 ? (
        <span className="text-[var(--qv-danger,#d95f5f)]">{task.exitCode}</span>
      ) : null}
      <button
        type="button"
        className="qv-icon-btn ml-0.5 px-0.5 leading-none"
        aria-label={t('terminal.closeTab', { name })}
        onClick={(event) => {
          event.stopPropagation();
          onClose();
        }}
      >
        ×
      </button>
    </div>
  );
}

function StatusBar({
  task,
  view,
  width,
  onKilled,
}: {
  task: ShellTask;
  view: TerminalHandle | null;
  width: number;
  onKilled(): void;
}) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const now = useNow(!task.finished);
  const [copied, setCopied] = useState(false);
  const rem = 16;
  let state: string;
  if (!task.finished)
    state = task.waitingInput
      ? t('terminal.waiting')
      : t('terminal.runningFor', { duration: formatElapsed((now - task.startedAt) / 1000) });
  else state = task.exitCode === undefined ? t('terminal.killed') : t('terminal.exited', { code: task.exitCode });
  return (
    <div
      className="flex shrink-0 items-center gap-3 whitespace-nowrap border-t border-[var(--qv-border)] px-2 py-1 text-xs text-[var(--qv-muted)]"
      data-testid="terminal-status"
    >
      <span data-testid="terminal-state">{state}</span>
      {task.cwd && width >= 26 * rem ? <span className="min-w-0 truncate">{task.cwd}</span> : null}
      {!task.finished && task.pid !== undefined && width >= 30 * rem ? (
        <span>{t('terminal.pid', { pid: task.pid })}</span>
      ) : null}
      <span>{t('terminal.lines', { count: task.total })}</span>
      <span className="flex-1" />
      {!task.finished ? (
        <button
          type="button"
          className="qv-link-button"
          onClick={() => void bridge.killShellTask(task.runId).then(onKilled, onKilled)}
        >
          {t('terminal.kill')}
        </button>
      ) : null}
      <button type="button" className="qv-link-button" onClick={() => view?.clear()}>
        {t('terminal.clear')}
      </button>
      <button
        type="button"
        className="qv-link-button"
        data-testid="terminal-copy"
        onClick={() => {
          void writeClipboardText(view?.contents() ?? '').then(
            () => setCopied(true),
            () => undefined,
          );
          setTimeout(() => setCopied(false), 2000);
        }}
      >
        {copied ? t('terminal.copied') : t('terminal.copyAll')}
      </button>
    </div>
  );
}

/** The phone's keys a touch keyboard lacks, and a line field; all closed once the task finished. */
export const PHONE_KEYS: readonly { label: string; data: string }[] = [
  { label: 'Ctrl+C', data: '\x03' },
  { label: 'Tab', data: '\t' },
  { label: '↑', data: '\x1b[A' },
  { label: '↓', data: '\x1b[B' },
  { label: 'Esc', data: '\x1b' },
];

export function PhoneInputBar({ finished, send }: { finished: boolean; send: (text: string) => void }) {
  const t = useViewT();
  const [line, setLine] = useState('');
  return (
    <div
      className="flex shrink-0 flex-col gap-1 border-t border-[var(--qv-border)] p-2"
      data-testid="terminal-phone-input"
    >
      <div className="flex gap-1" role="group" aria-label={t('terminal.keys')}>
        {PHONE_KEYS.map((key) => (
          <button
            key={key.label}
            type="button"
            className="qv-chip text-xs"
            disabled={finished}
            onClick={() => send(key.data)}
          >
            {key.label}
          </button>
        ))}
      </div>
      <form
        className="flex gap-1"
        onSubmit={(event) => {
          event.preventDefault();
          if (finished) return;
          send(`${line}\r`);
          setLine('');
        }}
      >
        <input
          className="qv-input min-w-0 flex-1 text-sm"
          value={line}
          disabled={finished}
          placeholder={t(finished ? 'terminal.inputClosed' : 'terminal.inputPlaceholder')}
          aria-label={t(finished ? 'terminal.inputClosed' : 'terminal.inputPlaceholder')}
          onChange={(event) => setLine(event.target.value)}
        />
        <button type="submit" className="qv-button text-xs" disabled={finished}>
          {t('terminal.send')}
        </button>
      </form>
    </div>
  );
}

/** Tabs, views and status bar; `controls` follow the tabs (the side pane puts its switches there). */
export function TerminalPanelBody({
  sessionId,
  controls,
  phone = false,
}: {
  sessionId?: string | undefined;
  controls?: ReactNode;
  phone?: boolean;
}) {
  const t = useViewT();
  const enabled = useShellAvailable();
  const source = useTerminalSource();
  const scopeAll = useStore(terminalTabs, (s) => s.scopeAll);
  const hidden = useStore(terminalTabs, (s) => s.hidden);
  const key = terminalScopeKey(sessionId);
  const active = useStore(terminalTabs, (s) => s.active[key]);
  const { terminals, refresh, loaded } = useTerminals(scopeAll ? undefined : sessionId, true, enabled);
  const tasks = useMemo(() => terminals.filter((task) => !hidden.has(task.runId)), [terminals, hidden]);
  const listed = useMemo(() => new Set(tasks.map((task) => task.runId)), [tasks]);
  const current = active && listed.has(active) ? active : (tasks[0]?.runId ?? null);
  const [recent, setRecent] = useState<string[]>([]);
  const [attachFailed, setAttachFailed] = useState<ReadonlySet<string>>(new Set());
  const views = useRef(new Map<string, TerminalHandle | null>());
  const box = useRef<HTMLDivElement>(null);
  const width = useElementWidth(box);

  useEffect(() => {
    if (!active && current) setActiveTerminal(key, current);
  }, [active, current, key]);
  useEffect(() => {
    if (current) setRecent((r) => (r[0] === current ? r : [current, ...r.filter((id) => id !== current)].slice(0, 16)));
  }, [current]);

  if (!enabled)
    return (
      <EmptyState
        title={t('terminal.unavailable')}
        hint={t('terminal.unavailableHint')}
        testId="terminal-unavailable"
      />
    );
  if (source.remote && !source.online)
    return (
      <EmptyState
        title={t('terminal.offline', { device: source.device })}
        hint={t('terminal.offlineHint')}
        testId="terminal-offline"
      />
    );

  const mounted = mountedViews(recent, current, listed);
  const byId = new Map(tasks.map((task) => [task.runId, task]));
  const currentTask = current ? byId.get(current) : undefined;

  return (
    <div ref={box} className="flex min-h-0 flex-1 flex-col" data-testid="terminal-panel-body">
      <div className="flex shrink-0 items-center gap-1 overflow-x-auto px-2 py-1" role="tablist">
        {tasks.map((task) => (
          <TerminalTab
            key={task.runId}
            task={task}
            current={task.runId === current}
            onSelect={() => setActiveTerminal(key, task.runId)}
            onClose={() => hideTerminalTab(task.runId)}
          />
        ))}
        {controls ? <div className="ml-auto flex shrink-0 items-center gap-2">{controls}</div> : null}
      </div>
      {tasks.length === 0 ? (
        loaded ? (
          <EmptyState title={t('terminal.empty')} hint={t('terminal.emptyHint')} testId="terminal-empty" />
        ) : null
      ) : (
        <>
          <div className="relative min-h-0 flex-1">
            {mounted.map((runId) => {
              const task = byId.get(runId)!;
              const visible = runId === current;
              if (task.pty && attachFailed.has(runId))
                return visible ? (
                  <EmptyState
                    key={runId}
                    title={t('terminal.attachFailed')}
                    hint={t('terminal.attachFailedHint')}
                    testId="terminal-attach-failed"
                  />
                ) : null;
              const setRef = (handle: TerminalHandle | null) => {
                views.current.set(runId, handle);
              };
              return task.pty ? (
                <TerminalView
                  key={runId}
                  ref={setRef}
                  runId={runId}
                  visible={visible}
                  readOnly={task.finished}
                  transport={source.transport}
                  phone={phone}
                  onAttachError={() => setAttachFailed((s) => new Set(s).add(runId))}
                  onStatus={refresh}
                />
              ) : (
                <TaskLogView
                  key={runId}
                  ref={setRef}
                  runId={runId}
                  visible={visible}
                  finished={task.finished}
                  onStatus={refresh}
                />
              );
            })}
          </div>
          {phone && currentTask?.pty && !attachFailed.has(currentTask.runId) ? (
            <PhoneInputBar
              finished={currentTask.finished}
              send={(text) => views.current.get(currentTask.runId)?.send(text)}
            />
          ) : null}
          {currentTask ? (
            <StatusBar
              task={currentTask}
              view={views.current.get(currentTask.runId) ?? null}
              width={width}
              onKilled={refresh}
            />
          ) : null}
        </>
      )}
    </div>
  );
}

function EmptyState({ title, hint, testId }: { title: string; hint: string; testId: string }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center" data-testid={testId}>
      <div className="text-sm font-medium">{title}</div>
      <div className="max-w-[28rem] text-xs text-[var(--qv-muted)]">{hint}</div>
    </div>
  );
}

/** The scope switch and "New terminal". */
export function TerminalControls({ sessionId, cwd }: { sessionId?: string | undefined; cwd?: string | undefined }) {
  const t = useViewT();
  const scopeAll = useStore(terminalTabs, (s) => s.scopeAll);
  const canOpen = useShellAvailable();
  const source = useTerminalSource();
  const bridge = useComputerBridge();
  return (
    <>
      {source.remote ? (
        <span className="qv-chip text-xs" data-testid="terminal-device">
          {t('terminal.onDevice', { device: source.device })}
        </span>
      ) : null}
      <div className="flex overflow-hidden rounded-md border border-[var(--qv-border)] text-xs" role="group">
        {[false, true].map((all) => (
          <button
            key={String(all)}
            type="button"
            aria-pressed={scopeAll === all}
            className={`px-2 py-0.5 ${scopeAll === all ? 'bg-[var(--qv-hover)] font-medium' : 'text-[var(--qv-muted)]'}`}
            onClick={() => setTerminalScopeAll(all)}
          >
            {all ? t('terminal.all') : t('terminal.thisSession')}
          </button>
        ))}
      </div>
      {canOpen ? (
        <button
          type="button"
          className="qv-button text-xs"
          data-testid="terminal-new"
          title={t('terminal.newTip')}
          onClick={() =>
            void openUserShell(sessionId, cwd, {
              runId: userShellRunId(sessionId, Date.now()),
              open: bridge.ptyOpenUserShell,
            })
          }
        >
          {t('terminal.newTerminal')}
        </button>
      ) : null}
    </>
  );
}

/** Consumes open requests for this conversation (or for none) by opening the docked panel. */
export function useTerminalRequests(sessionId: string | undefined, open: ((runId?: string) => void) | null): void {
  const pending = useStore(terminalTabs, (s) => s.pending);
  useEffect(() => {
    if (!pending || !open) return;
    const taken = takeTerminalOpenRequest(sessionId);
    if (taken) open(taken.runId);
  }, [pending, open, sessionId]);
}

/**
 * The panel host: docked at the right of the chat on the desktop, a sheet from the right elsewhere
 * or in column mode. It opens by itself on a pending request for this conversation.
 */
export function TerminalPanel(props: {
  sessionId?: string | undefined;
  column?: boolean;
  workspacePath?: string | undefined;
}) {
  const phone = useFormFactor() === 'phone';
  return phone ? (
    <PhoneTerminalPanel sessionId={props.sessionId} workspacePath={props.workspacePath} />
  ) : (
    <DockedTerminalPanel {...props} />
  );
}

function DockedTerminalPanel({
  sessionId,
  column,
  workspacePath,
}: {
  sessionId?: string | undefined;
  column?: boolean;
  workspacePath?: string | undefined;
}) {
  const t = useViewT();
  const formFactor = useFormFactor();
  const open = useUiStore((s) => s.terminalPanelOpen);
  const stored = useUiStore((s) => s.terminalPanelWidth);
  const openPanel = useMemo(() => () => useUiStore.getState().toggleTerminalPanel(true), []);
  useTerminalRequests(sessionId, openPanel);

  if (!open) return null;
  return (
    <DockedPane
      label={t('terminal.title')}
      resizeLabel={t('terminal.resize')}
      testId="terminal-panel-pane"
      sheetTestId="terminal-panel-sheet"
      sheet={formFactor !== 'desktop' || !!column}
      stored={stored}
      setStored={(width) => useUiStore.getState().setTerminalPanelWidth(width)}
      min={TERMINAL_PANE.min}
      max={TERMINAL_PANE.max}
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-3">
        <span className="text-sm font-medium">{t('terminal.title')}</span>
        <span className="flex-1" />
        <TerminalControls sessionId={sessionId} cwd={workspacePath} />
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('terminal.closePanel')}
          title={t('terminal.closePanel')}
          onClick={() => useUiStore.getState().toggleTerminalPanel(false)}
        >
          ×
        </button>
      </div>
      <TerminalPanelBody sessionId={sessionId} />
    </DockedPane>
  );
}

/** The chat header's toggle: running and waiting counts, a dot while closed. */
export function TerminalPanelButton({ sessionId }: { sessionId?: string | undefined }) {
  const t = useViewT();
  const available = useShellAvailable();
  const open = useUiStore((s) => s.terminalPanelOpen);
  const { running, waiting } = useTerminals(sessionId, false, available && !open);
  const formFactor = useFormFactor();
  const desktop = formFactor === 'desktop';
  const phone = formFactor === 'phone';
  if (!available) return null;
  const label = [
    t('terminal.title'),
    ...(running ? [t('terminal.running', { count: running })] : []),
    ...(waiting ? [t('terminal.waitingInput')] : []),
  ].join(' · ');
  return (
    <button
      type="button"
      className="qv-icon-btn relative"
      data-testid="terminal-panel-button"
      aria-label={label}
      aria-pressed={open}
      {...(desktop ? { title: label } : {})}
      onClick={() =>
        // A phone's terminal is a page opened through the route; its host takes the request.
        phone ? requestTerminalOpen(undefined, sessionId) : useUiStore.getState().toggleTerminalPanel()
      }
    >
      <span aria-hidden>⌨</span>
      {!open && running > 0 ? (
        <span
          aria-hidden
          className="absolute right-0.5 top-0.5 h-1.5 w-1.5 rounded-full"
          style={{ background: waiting ? DOT_COLOUR.warning : DOT_COLOUR.ok }}
        />
      ) : null}
    </button>
  );
}

/** The terminal on a phone: a full-screen page over the conversation. */
export function PhoneTerminalPanel({
  sessionId,
  workspacePath,
}: {
  sessionId?: string | undefined;
  workspacePath?: string | undefined;
}) {
  const t = useViewT();
  const route = usePhoneTerminalRoute(sessionId);
  useTerminalRequests(sessionId, route.openPage);
  useAndroidBack(route.open, route.close);
  if (!route.open) return null;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t('terminal.title')}
      data-testid="terminal-phone-page"
      className="fixed inset-0 z-50 flex flex-col bg-[var(--qv-bg)]"
    >
      <div className="flex h-11 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-2">
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('terminal.backToSession')}
          data-testid="terminal-phone-back"
          onClick={route.close}
        >
          ‹
        </button>
        <span className="text-sm font-medium">{t('terminal.title')}</span>
        <span className="flex-1" />
        <TerminalControls sessionId={sessionId} cwd={workspacePath} />
      </div>
      <TerminalPanelBody sessionId={sessionId} phone />
    </div>
  );
}
