/** The page-drawn title bar of Linux and Windows desktops: drag region and window buttons. */
import { useT } from '../ui/useT';
import { useEffect, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from 'react';
import {
  closeWindow,
  getTitleBarMode,
  minimizeWindow,
  onTitleBarModeChange,
  onWindowMaximizedChange,
  startWindowDrag,
  toggleWindowMaximize,
} from '../../core/settings/titleBar';

export const TITLE_BAR_HEIGHT = 36;

export function useTitleBarMode() {
  return useSyncExternalStore(onTitleBarModeChange, getTitleBarMode, getTitleBarMode);
}

function isInteractive(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    !!target.closest('button, a, input, textarea, select, [role="menuitem"], [data-no-drag]')
  );
}

export function TitleBar({ children }: { children?: ReactNode }) {
  const { t } = useT();
  const mode = useTitleBarMode();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => (mode === 'custom' ? onWindowMaximizedChange(setMaximized) : undefined), [mode]);
  if (mode !== 'custom') return null;

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || isInteractive(event.target)) return;
    // A double click maximises instead; the second press must not start another drag.
    if (event.detail > 1) return;
    startWindowDrag();
  };

  return (
    <header
      className="qv-titlebar flex shrink-0 select-none items-center border-b border-[var(--qv-border)] bg-[var(--qv-chrome)]"
      style={{ height: TITLE_BAR_HEIGHT }}
      data-testid="titlebar"
    >
      <div
        className="flex h-full min-w-0 flex-1 items-center gap-2 px-3"
        data-testid="titlebar-drag"
        onMouseDown={onMouseDown}
        onDoubleClick={(event) => {
          if (!isInteractive(event.target)) toggleWindowMaximize();
        }}
      >
        {children}
      </div>
      <div className="flex h-full items-stretch">
        <button
          type="button"
          className="qv-winbtn"
          data-testid="titlebar-minimize"
          aria-label={t('shell:titlebar.minimize')}
          title={t('shell:titlebar.minimize')}
          onClick={minimizeWindow}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden>
            <path d="M0 5h10" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          className="qv-winbtn"
          data-testid="titlebar-maximize"
          aria-label={t(maximized ? 'shell:titlebar.restore' : 'shell:titlebar.maximize')}
          title={t(maximized ? 'shell:titlebar.restore' : 'shell:titlebar.maximize')}
          onClick={toggleWindowMaximize}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden>
            {maximized ? (
              <path d="M2 0h8v8M0 2h8v8H0z" fill="none" stroke="currentColor" />
            ) : (
              <path d="M0.5 0.5h9v9h-9z" fill="none" stroke="currentColor" />
            )}
          </svg>
        </button>
        <button
          type="button"
          className="qv-winbtn qv-winbtn-close"
          data-testid="titlebar-close"
          aria-label={t('shell:titlebar.close')}
          title={t('shell:titlebar.close')}
          onClick={closeWindow}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden>
            <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" />
          </svg>
        </button>
      </div>
    </header>
  );
}
