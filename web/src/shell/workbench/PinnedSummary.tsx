/**
 * The pinned summary of the codex chat page: its header toggle, its placement by the row width,
 * and the environment card fed with the conversation's changes, plan and sources.
 */
import { LayoutList } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { showToast } from '../../core/toast';
import { useUiStore } from '../../view/hooks/useUiStore';
import { latestTodoProgress } from '../../view/turn/todoProgress';
import type { ToolCallEntry } from '../../agent/turn';
import { EnvironmentCard, PinnedSummaryFrame, type SummaryData } from '../../view/workbench/git/EnvironmentCard';
import { useWorkbenchT } from '../../view/workbench/git/gitText';
import type { ReviewRequest } from '../../view/workbench/review/reviewRequests';
import { useSummaryTerminal } from '../../view/workbench/terminal/summaryTerminal';
import { summaryMode, type SummaryMode } from '../layout/workbenchGeometry';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { useShellServices } from '../useShellServices';
import { useMessageRecords } from '../chat/streamFrames';
import { useSessionChanges } from './sessionChanges';

const LAYOUT_KEY = 'codex';

export function usePinnedSummaryOpen(): [boolean, (open: boolean) => void] {
  const stored = useUiStore((s) => s.layoutState[LAYOUT_KEY]?.pinnedSummaryOpen);
  const open = typeof stored === 'boolean' ? stored : true;
  return [open, (next) => useUiStore.getState().setLayoutState(LAYOUT_KEY, { pinnedSummaryOpen: next })];
}

/** The placement mode for the width of an element, measured continuously. */
export function useSummaryMode(ref: RefObject<HTMLElement | null>): SummaryMode {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return summaryMode(width);
}

export interface SummaryWorkspace {
  name: string;
  roots: string[];
}

function hostOf(url: string): string | undefined {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return undefined;
  }
}

/** The card's sections: the latest plan, the output files and the latest message's sources. */
function useSummaryData(sessionId: string | undefined, artifacts: { filename: string }[]): SummaryData {
  const { chat } = useShellServices();
  const messages = useMessageRecords(chat.store, sessionId);
  return useMemo(() => {
    let plan: SummaryData['plan'];
    for (let i = messages.length - 1; i >= 0 && !plan; i--) {
      const tools = (messages[i]!.process as { agentTools?: ToolCallEntry[] } | undefined)?.agentTools;
      if (messages[i]!.role === 'assistant' && tools?.some((c) => c.name === 'todo_write'))
        plan = latestTodoProgress(tools);
    }
    let sources: SummaryData['sources'];
    for (let i = messages.length - 1; i >= 0 && !sources; i--) {
      const list = (messages[i]!.process as { sources?: { url?: string }[] } | undefined)?.sources;
      if (messages[i]!.role !== 'assistant' || !list?.length) continue;
      const key = messages[i]!.key;
      const hosts = [...new Set(list.map((s) => (s.url ? hostOf(s.url) : undefined)).filter((h): h is string => !!h))];
      sources = {
        count: list.length,
        hosts: hosts.slice(0, 3),
        onJump: () =>
          document
            .querySelector(`[data-msg-key="${CSS.escape(key)}"] [data-testid="source-chips"]`)
            ?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
      };
    }
    return {
      ...(plan ? { plan } : {}),
      artifacts: artifacts.map((a) => a.filename),
      ...(sources ? { sources } : {}),
    };
  }, [messages, artifacts]);
}

/** The environment card for a conversation and its workspace. */
export function EnvironmentPanel({
  sessionId,
  workspace,
  onOpenReview,
}: {
  sessionId: string | undefined;
  workspace: SummaryWorkspace | null;
  onOpenReview: (request: ReviewRequest) => void;
}) {
  const navigate = useNavigate();
  const t = useWorkbenchT();
  const roots = useMemo(() => workspace?.roots ?? [], [workspace]);
  const changes = useSessionChanges(sessionId, roots);
  const data = useSummaryData(sessionId, changes.artifacts);
  const terminal = useSummaryTerminal(sessionId, changes.backgroundRunIds);
  const summary = useMemo(
    () => (terminal.background ? { ...data, background: terminal.background } : data),
    [data, terminal.background],
  );
  const services = useShellServices();
  return (
    <EnvironmentCard
      {...(sessionId ? { sessionId } : {})}
      {...(workspace ? { workspaceName: workspace.name } : {})}
      roots={roots.map((path) => ({ path }))}
      sessionFiles={changes.changed}
      summary={summary}
      onNewChat={() => void navigate({ to: '/chat/new' })}
      onOpenReview={onOpenReview}
      {...(terminal.onOpenTerminal ? { onOpenTerminal: terminal.onOpenTerminal } : {})}
      onInstallGit={() => {
        const source = services.workspaces;
        void Promise.resolve()
          .then(async () => {
            const doc = source.doc();
            const first = doc.workspaces[0];
            if (first && doc.currentId !== first.id) await source.switchTo(first.id);
            setPendingDraft(t('git.installPrompt'));
            await navigate({ to: '/chat/new' });
          })
          .catch((error: unknown) =>
            showToast('danger', t('git.openDefaultFailed'), {
              description: error instanceof Error ? error.message : String(error),
            }),
          );
      }}
    />
  );
}

// Whether the popover of the "hidden" placement is shown: it opens from the toggle only, so a
// summary left open in a wider window does not cover the chat once the row gets narrow.
let popoverShown = false;
const popoverListeners = new Set<() => void>();
function setPopoverShown(next: boolean): void {
  if (popoverShown === next) return;
  popoverShown = next;
  for (const listener of popoverListeners) listener();
}
function usePopoverShown(): boolean {
  return useSyncExternalStore(
    (listener) => {
      popoverListeners.add(listener);
      return () => popoverListeners.delete(listener);
    },
    () => popoverShown,
  );
}

/** The header toggle "Pinned summary"; in the "hidden" placement it opens the popover instead. */
export function PinnedSummaryToggle({ dot, mode }: { dot: boolean; mode?: SummaryMode }) {
  const t = useWorkbenchT();
  const [pinned, setPinned] = usePinnedSummaryOpen();
  const shown = usePopoverShown();
  const popover = mode === 'hidden' && pinned;
  const open = popover ? shown : pinned;
  const setOpen = popover ? setPopoverShown : setPinned;
  return (
    <button
      type="button"
      className="qv-icon-btn relative"
      aria-label={t('env.pinned')}
      title={t('env.pinned')}
      aria-pressed={open}
      data-testid="codex-summary-toggle"
      onClick={() => setOpen(!open)}
    >
      <LayoutList size={16} aria-hidden />
      {dot && <span aria-hidden className="absolute right-0 top-0 h-1.5 w-1.5 rounded-full bg-[var(--qv-brand)]" />}
    </button>
  );
}

/** The open summary in its placement, or nothing when closed. */
export function PinnedSummary({
  mode,
  sessionId,
  workspace,
  onOpenReview,
}: {
  mode: SummaryMode;
  sessionId: string | undefined;
  workspace: SummaryWorkspace | null;
  onOpenReview: (request: ReviewRequest) => void;
}) {
  const [open] = usePinnedSummaryOpen();
  const shown = usePopoverShown();
  const box = useRef<HTMLDivElement>(null);
  const hidden = mode === 'hidden';
  useEffect(() => {
    if (!hidden || !shown) return undefined;
    // A dialog the card opened (commit, new branch) is drawn outside the popover's box but
    // belongs to it: pressing in it, or Escape there, must not unmount the card under it.
    const inDialog = (target: Element | null) => !!target?.closest?.('[role="dialog"], [role="alertdialog"]');
    const onDown = (event: Event) => {
      const target = event.target as Element | null;
      if (box.current?.contains(target) || target?.closest?.('[data-testid="codex-summary-toggle"]')) return;
      if (inDialog(target)) return;
      setPopoverShown(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !inDialog(event.target as Element | null)) setPopoverShown(false);
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [hidden, shown]);
  if (!open || !sessionId || (hidden && !shown)) return null;
  return (
    <PinnedSummaryFrame mode={mode} box={box}>
      <EnvironmentPanel sessionId={sessionId} workspace={workspace} onOpenReview={onOpenReview} />
    </PinnedSummaryFrame>
  );
}
