/**
 * The visual pane outside the side pane: the workbench layout's docked panel (a right-side sheet in
 * column mode, a page of its own on phones), and the header switch that opens and closes it.
 */
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useStore } from 'zustand';
import { i18n } from '../../../core/i18n/i18n';
import { useFormFactor } from '../../hooks/useFormFactor';
import { useUiStore } from '../../hooks/useUiStore';
import { DockedPane } from '../terminal/DockedPane';
import { useVisualLevel } from './useVisualLevel';
import { visualState } from './visualState';
import { useVisualSession, VisualPane, type VisualPaneProps } from './VisualPane';
import { VisualLevelMenu } from './VisualLevelMenu';
import { paneRequests, requestVisualOpen, takeVisualOpenRequest } from '../sidePane/paneRequests';
import { usePhonePage } from './phonePage';

export const VISUAL_PANE = { min: 340, max: 1400 } as const;

const closeFlag = () => useUiStore.getState().toggleVisualPanel(false);

/** Versions made before this moment are not "fresh". */
const APP_STARTED_AT = Date.now();

/** Opens the panel when a request for this conversation (or for none) is pending. */
export function useVisualOpenRequests(sessionId: string | null, open: () => void, enabled = true): void {
  const pending = useStore(paneRequests, (s) => s.visual);
  useEffect(() => {
    if (enabled && pending && takeVisualOpenRequest(sessionId)) open();
  }, [enabled, pending, sessionId, open]);
}

export function VisualPanel(props: VisualPaneProps & { column?: boolean }) {
  const { t } = useTranslation('visual', { i18n });
  const formFactor = useFormFactor();
  const open = useUiStore((s) => s.visualPanelOpen);
  const stored = useUiStore((s) => s.visualPanelWidth);
  const openPanel = useRef(() => useUiStore.getState().toggleVisualPanel(true)).current;
  useVisualOpenRequests(props.sessionId, openPanel);
  const phone = formFactor === 'phone';
  // On phones the page is the route's "panel" = "visual"; the flag only asks for it.
  const page = usePhonePage('visual', phone, { open, clear: closeFlag });

  if (phone) {
    if (!page.open) return null;
    return (
      <div
        role="dialog"
        aria-label={t('pane.title')}
        data-testid="visual-panel-page"
        className="fixed inset-0 z-40 flex flex-col bg-[var(--qv-bg)]"
      >
        <div className="flex h-11 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-2">
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t('pane.back')}
            data-testid="visual-panel-back"
            onClick={page.close}
          >
            ‹
          </button>
          <span className="flex-1 text-sm font-medium">{t('pane.title')}</span>
          <VisualLevelMenu phone />
        </div>
        <VisualPane {...props} phone levelInChrome onClose={page.close} />
      </div>
    );
  }
  if (!open) return null;
  const close = closeFlag;
  return (
    <DockedPane
      label={t('pane.title')}
      resizeLabel={t('pane.resize')}
      testId="visual-panel-pane"
      sheetTestId="visual-panel-sheet"
      sheet={!!props.column || formFactor !== 'desktop'}
      stored={stored}
      setStored={(width) => useUiStore.getState().setVisualPanelWidth(width)}
      min={VISUAL_PANE.min}
      max={VISUAL_PANE.max}
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-3">
        <span className="text-sm font-medium">{t('pane.title')}</span>
        <span className="flex-1" />
        <VisualLevelMenu />
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('switch.close')}
          title={t('switch.close')}
          onClick={close}
        >
          ×
        </button>
      </div>
      <VisualPane {...props} levelInChrome />
    </DockedPane>
  );
}

export type VisualBadge = 'live' | 'fresh' | undefined;

/** "live" while drawing, "fresh" for a version made since start-up above the seen one; none while open. */
export function visualBadge(input: {
  open: boolean;
  sessionId: string | null;
  drawing: boolean;
  newest?: { n: number; startedAt?: number };
  seen: number;
  startedAt?: number;
}): VisualBadge {
  if (input.open || !input.sessionId) return undefined;
  if (input.drawing) return 'live';
  const newest = input.newest;
  const since = input.startedAt ?? APP_STARTED_AT;
  if (newest && (newest.startedAt ?? 0) >= since && newest.n > input.seen) return 'fresh';
  return undefined;
}

export function VisualSwitch({
  sessionId,
  messages,
  open,
  onClose,
}: {
  sessionId: string | null;
  messages: VisualPaneProps['messages'];
  /** Whether the pane is showing; `onClose` closes it (the side pane or the panel). */
  open: boolean;
  onClose: () => void;
}) {
  const { t } = useTranslation('visual', { i18n });
  const level = useVisualLevel();
  const { versions, live } = useVisualSession(messages);
  const seen = useStore(visualState, (s) => (sessionId ? (s.seen[sessionId] ?? 0) : 0));
  const newest = versions[versions.length - 1];
  const badge = visualBadge({ open, sessionId, drawing: !!live, ...(newest ? { newest } : {}), seen });
  const label = t('switch.label', { level: t(`level.${level}`) });
  const tooltip = badge === 'live' ? t('switch.live') : open ? t('switch.close') : label;
  return (
    <button
      type="button"
      className={`qv-icon-btn relative ${level === 'off' ? 'opacity-50' : ''}`}
      data-testid="visual-switch"
      data-level={level}
      data-badge={badge ?? ''}
      aria-label={label}
      aria-pressed={open}
      title={tooltip}
      onClick={() => (open ? onClose() : requestVisualOpen(sessionId ?? undefined))}
    >
      <span aria-hidden>◧</span>
      {badge ? (
        <span
          aria-hidden
          data-testid="visual-switch-badge"
          className={`absolute right-0.5 top-0.5 h-1.5 w-1.5 rounded-full bg-[var(--qv-accent,#2563eb)] ${badge === 'live' ? 'animate-pulse' : ''}`}
        />
      ) : null}
    </button>
  );
}
