/** The empty chat: greeting and a few quick prompts with a shuffle. */
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { useMemo } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { BoardGlance, BoardRunStrip } from '../../view/workbench/boards/BoardRunViews';
import { BoardPaneServicesContext } from '../../view/workbench/boards/paneServices';
import { shellBoardPaneServices } from '../boards/boardPaneServices';
import { useShellServices } from '../useShellServices';
import { boardRoute } from '../boards/BoardsHost';
import { setPendingDraft } from '../scaffold/pendingComposer';
import type { LayoutVariantId } from '../layout/layoutVariants';
import { promptText, useQuickPrompts } from '../quickPrompts/quickPrompts';
import { useT } from '../ui/useT';

export function EmptyChat({
  variant,
  workspaceName,
  workspaceId = null,
  sessionKey,
  onPrompt,
}: {
  variant: LayoutVariantId;
  workspaceName?: string;
  /** The current workspace: its boards' glance cards and run strip show here. */
  workspaceId?: string | null;
  sessionKey: string;
  onPrompt: (text: string) => void;
}) {
  const navigate = useNavigate();
  const openBoard = (boardKey: string, tile?: string) =>
    void navigate({ href: boardRoute(workspaceId ?? '', boardKey, tile) });
  const shell = useShellServices();
  const computer = useActiveComputer();
  const { boards } = useServices();
  const boardServices = useMemo(() => shellBoardPaneServices(shell, computer, boards), [shell, computer, boards]);
  const { t } = useT();
  const phone = useIsPhone();
  const count = phone && variant === 'workbench' ? 2 : 3;
  const { prompts, shuffle, canShuffle } = useQuickPrompts(count, sessionKey, 'desktop');
  const title =
    variant === 'codex'
      ? workspaceName
        ? t('shell:empty.codexTitleIn', { workspace: workspaceName })
        : t('shell:empty.codexTitle')
      : t('shell:empty.title');
  return (
    <div
      className="flex flex-1 flex-col items-center justify-center gap-4 px-4 py-10 text-center"
      data-testid="empty-chat"
    >
      <span
        aria-hidden
        className="qv-mark rounded-xl"
        style={{ width: variant === 'codex' ? 44 : 48, height: variant === 'codex' ? 44 : 48 }}
      />
      <h1 className="text-xl font-semibold">{title}</h1>
      {workspaceId && !(phone && variant === 'workbench') ? (
        <BoardPaneServicesContext.Provider value={boardServices}>
          <div className="flex w-full max-w-[560px] flex-col gap-2 text-left">
            <BoardRunStrip workspaceId={workspaceId} onReference={(text) => setPendingDraft(text)} />
            <BoardGlance workspaceId={workspaceId} onOpenBoard={openBoard} />
          </div>
        </BoardPaneServicesContext.Provider>
      ) : null}
      {prompts.length > 0 && (
        <div className="flex max-w-full flex-wrap items-center justify-center gap-2" data-testid="quick-prompts">
          {prompts.map((prompt) => (
            <button
              key={prompt.id}
              type="button"
              title={promptText(prompt)}
              className="qv-chip max-w-[min(100%,20rem)] truncate rounded-full border border-[var(--qv-border)] px-3 py-1.5 text-sm hover:bg-[var(--qv-hover)]"
              onClick={() => onPrompt(promptText(prompt))}
            >
              {promptText(prompt)}
            </button>
          ))}
          {canShuffle && (
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('shell:empty.shuffleLabel')}
              title={t('shell:empty.shuffle')}
              onClick={shuffle}
            >
              ⟳
            </button>
          )}
        </div>
      )}
    </div>
  );
}
