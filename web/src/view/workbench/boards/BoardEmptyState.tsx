/**
 * A workspace without boards: what a board is for, the starters spotted in its files (and its
 * Codex environment actions, imported in one click), a box to ask the agent for one, and the
 * import of a board package.
 */
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBoardsRuntime } from './useBoards';
import { importBoardPackage } from '../../../boards/exportBoard';
import { boardStarters, importCodexActions, type BoardStarter } from '../../../boards/starters';
import { i18n } from '../../../core/i18n/i18n';
import { showToast } from '../../../core/toast';
import { requestBoardReview, selectBoard } from './boardUiState';
import { buildBoardHandOff, handOffToAgent } from './handOff';
import { useBoardPaneServices, type BoardPaneWorkspace } from './paneServices';

export function BoardEmptyState({ workspace, onClose }: { workspace: BoardPaneWorkspace; onClose?: () => void }) {
  const { t: translate } = useTranslation('boards', { i18n });
  const t = (key: string, params?: Record<string, unknown>) => translate(key, params ?? {}) as string;
  const services = useBoardPaneServices();
  const host = useBoardsRuntime().host;
  const root = workspace.roots[0]?.path;
  const [found, setFound] = useState<{ starters: BoardStarter[]; codex: number } | null>(null);
  const [text, setText] = useState('');

  useEffect(() => {
    let live = true;
    if (!host || !root) {
      setFound({ starters: [], codex: 0 });
      return undefined;
    }
    boardStarters(host, workspace.id, root)
      .catch(() => ({ starters: [], codex: 0 }))
      .then((answer) => live && setFound(answer));
    return () => {
      live = false;
    };
  }, [host, workspace.id, root]);

  const show = (key: string) => {
    selectBoard(workspace.id, key);
    requestBoardReview(key);
  };

  const draft = (what: string) => {
    onClose?.();
    services.draftBoardChat(workspace.id, buildBoardHandOff(t, what).text);
  };

  const send = async () => {
    const what = text.trim();
    if (!what) return;
    const { sessionId } = await handOffToAgent(services.handOff, {
      ...buildBoardHandOff(t, what),
      workspaceId: workspace.id,
      mode: 'new',
    });
    if (!sessionId) return;
    setText('');
    onClose?.();
    services.showSession(sessionId);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4 text-sm" data-testid="board-empty">
      <h3 className="font-semibold">{t('pane.empty.title', { workspace: workspace.name })}</h3>
      <p className="text-[var(--qv-muted)]">{t('pane.empty.body')}</p>
      <h4 className="text-xs font-semibold uppercase text-[var(--qv-muted)]">{t('pane.empty.spotted')}</h4>
      {!found ? (
        <span className="qv-spinner inline-block h-4 w-4" aria-label={t('pane.loading')} />
      ) : (
        <ul className="flex flex-col gap-1.5">
          {found.codex > 0 && host && root ? (
            <li>
              <button
                type="button"
                className="w-full rounded-lg border border-[var(--qv-accent,#2563eb)] p-2 text-left"
                data-testid="board-import-codex"
                onClick={() =>
                  void importCodexActions(host, workspace.id, root)
                    .then((key) => {
                      if (key) show(key);
                      else showToast('danger', t('empty.codexFailed'));
                    })
                    .catch((error: unknown) =>
                      showToast('danger', t('empty.codexFailed'), {
                        description: error instanceof Error ? error.message : String(error),
                      }),
                    )
                }
              >
                <span className="block font-medium">{t('pane.empty.codex', { count: found.codex })}</span>
                <span className="block text-xs text-[var(--qv-muted)]">{t('pane.empty.codexDetail')}</span>
              </button>
            </li>
          ) : null}
          {found.starters.map((starter) => (
            <li key={starter.id}>
              <button
                type="button"
                className="w-full rounded-lg border border-[var(--qv-border)] p-2 text-left"
                data-testid="board-starter"
                onClick={() => draft(starter.ask)}
              >
                <span className="block font-medium">{starter.title}</span>
                <span className="block text-xs text-[var(--qv-muted)]">{starter.detail}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <label className="text-xs font-medium" htmlFor="board-empty-ask">
        {t('pane.empty.askLabel')}
      </label>
      <div className="flex gap-2">
        <input
          id="board-empty-ask"
          className="qv-input flex-1"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" className="qv-btn qv-btn-brand" onClick={() => void send()}>
          {t('pane.empty.send')}
        </button>
      </div>
      <p className="text-xs text-[var(--qv-muted)]">{t('pane.empty.askHint')}</p>
      {services.local && host ? (
        <button
          type="button"
          className="qv-btn qv-btn-ghost self-start"
          data-testid="board-import-file"
          onClick={() =>
            void importBoardPackage({ ...services.files, host }, workspace.id).then((key) => key && show(key))
          }
        >
          {t('pane.empty.importFile')}
        </button>
      ) : null}
    </div>
  );
}
