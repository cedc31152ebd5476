/**
 * The fix button of a failed run: "Fix with AI" hands the run to a new chat, with a split menu to
 * fix it in the current chat instead; once handed over it leads to the chat that fixes it.
 */
import { useEffect, useRef, useState } from 'react';
import { useBoardsRuntime } from './useBoards';
import type { BoardView } from '../../../boards/host';
import type { BoardRun } from '../../../boards/runs';
import type { T } from './handOff';
import { useBoardPaneServices } from './paneServices';
import { fixRunWithAgent } from './widgetModel';

export function BoardFixButton({
  view,
  run,
  sessionId,
  t,
  onStart,
  onDone,
  menuInline = false,
}: {
  view: Pick<BoardView, 'board'>;
  run: BoardRun;
  /** The current conversation, offered as the chat that fixes the run. */
  sessionId?: string | null;
  t: T;
  /** Called as a hand-off begins (the run flow acknowledges the failure here). */
  onStart?(): void;
  /** Called once the app went to the chat that fixes the run. */
  onDone?(): void;
  /** The chat menu unfolds below the button in the layout (inside a scrolling card) instead of floating above it. */
  menuInline?: boolean;
}) {
  const services = useBoardPaneServices();
  const { runs } = useBoardsRuntime();
  const [busy, setBusy] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  // The chat menu closes on Escape or a press outside it. Escape is taken before it reaches a
  // popover around the button, which would close too.
  useEffect(() => {
    if (!choosing) return;
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setChoosing(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      setChoosing(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [choosing]);
  if (run.fixSessionId) {
    const target = run.fixSessionId;
    return (
      <button
        type="button"
        className="qv-link-button"
        data-testid="board-run-fixed"
        onClick={() => {
          services.showSession(target);
          onDone?.();
        }}
      >
        {t('flow.handedToChat')}
      </button>
    );
  }
  const fix = async (mode: 'new' | 'current') => {
    setChoosing(false);
    if (busy) return;
    setBusy(true);
    onStart?.();
    try {
      const handedTo = await fixRunWithAgent(
        {
          handOff: services.handOff,
          markFix: (boardKey, runId, target) => runs.markFix(boardKey, runId, target),
          showSession: services.showSession,
        },
        t,
        view,
        run,
        mode,
        sessionId,
        Date.now(),
      );
      if (handedTo) onDone?.();
    } finally {
      setBusy(false);
    }
  };
  return (
    <span
      ref={box}
      className={`relative items-center ${menuInline && choosing ? 'flex w-full flex-wrap justify-end' : 'inline-flex'}`}
    >
      <button
        type="button"
        className="qv-link-button font-medium"
        data-testid="board-run-fix"
        disabled={busy}
        onClick={() => void fix('new')}
      >
        {t('flow.fixWithAi')}
      </button>
      {sessionId ? (
        <button
          type="button"
          className="qv-icon-btn text-xs"
          aria-label={t('runView.fix.choose')}
          title={t('runView.fix.choose')}
          aria-expanded={choosing}
          data-testid="board-run-fix-choose"
          disabled={busy}
          onClick={() => setChoosing((v) => !v)}
        >
          ▾
        </button>
      ) : null}
      {choosing ? (
        <div
          role="menu"
          aria-label={t('runView.fix.choose')}
          className={`${menuInline ? 'mt-1 basis-full' : 'absolute bottom-full right-0 z-40 mb-1 w-60 shadow-lg'} rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 text-left`}
        >
          <div className="px-2 py-1 text-[var(--qv-muted)]">{t('runView.fix.choose')}</div>
          {(['new', 'current'] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              role="menuitem"
              className="block w-full rounded-md px-2 py-1 text-left hover:bg-[var(--qv-hover)]"
              data-testid={`board-run-fix-${mode}`}
              onClick={() => void fix(mode)}
            >
              <span className="block font-medium">{t(`runView.fix.${mode}`)}</span>
              <span className="block text-[var(--qv-muted)]">{t(`runView.fix.${mode}Hint`)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </span>
  );
}
