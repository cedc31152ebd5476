/**
 * The root layout's boards host: starts the board host with the app's hooks and draws its two
 * approval dialogs, "board-review" (enable a board or its changes) and "board-confirm" (one run).
 */
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { startBoardsHost } from '../../boards';
import { useServices } from '../../view/services/ServicesProvider';
import type { BoardHost, BoardHostHooks, BoardReviewPayload, RemoteBoards } from '../../boards/host';
import type { BoardPromptStarter } from '../../boards/prompt';
import type { BoardConfirmPayload } from '../../boards/runs';
import type { ApprovalQueue } from '../../agent/approvals/queue';
import { openLocalFile } from '../../core/device/openHere';
import { openUrl } from '../../core/shell/plugins/opener';
import { maskSecrets } from '../../core/secretMask';
import { t as translateText } from '../../core/i18n/i18n';
import { toastError } from '../../core/toast';
import { boardRouteRequest, openBoard, requestBoardRun } from '../../view/workbench/boards/boardUiState';
import { getRouter } from '../router';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';

const NO_QUEUE = { subscribe: () => () => undefined, snapshot: () => null };
const NO_PENDING: ReturnType<RemoteBoards['pending']> = Object.freeze({});

/** The controlled computer's open requests while this device drives it, else none. */
function useMirroredRequests(host: BoardHost | undefined) {
  return useSyncExternalStore(
    (listener) => host?.subscribe(listener) ?? (() => undefined),
    () => host?.remoteBoards()?.pending() ?? NO_PENDING,
  );
}

/** Answers a mirrored request on the controlled computer; a failure is shown, not lost. */
function answerMirrored(host: BoardHost, kind: 'confirm' | 'review', id: string, approved: boolean): void {
  host
    .remoteBoards()
    ?.answer(kind, id, approved)
    .catch((error: unknown) => toastError(translateText('boards:remote.answerFailed'), error));
}

function useQueue<P>(queue: ApprovalQueue<P> | undefined) {
  const source = queue ?? (NO_QUEUE as unknown as ApprovalQueue<P>);
  // The queue hands out a fresh snapshot object on every read; the store follows the entry's id,
  // which stays the same while one request waits.
  const id = useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => source.snapshot()?.id ?? '',
  );
  return useMemo(() => (id ? source.snapshot() : null), [id, source]);
}

/** The conversation the chat route shows, if any; one workspace is shown at a time. */
export function shownSession(pathname: string): string | undefined {
  const match = /^\/chat\/([^/?#]+)\/?$/.exec(pathname);
  if (!match) return undefined;
  let id: string;
  try {
    id = decodeURIComponent(match[1]!);
  } catch {
    return undefined;
  }
  return id !== 'new' ? id : undefined;
}

/**
 * The hook of prompt actions: the turn starts on the page's runtime, then a new or continued
 * conversation is shown ("background" ones stay out of sight).
 */
export function boardPromptHook(
  prompts: BoardPromptStarter,
  view: { pathname(): string; show(sessionId: string): void },
): NonNullable<BoardHostHooks['runPrompt']> {
  return async (input) => {
    const activeSession = input.session === 'current' ? shownSession(view.pathname()) : undefined;
    const { sessionId } = await prompts({ ...input, ...(activeSession ? { activeSession } : {}) });
    if (input.session !== 'background') view.show(sessionId);
    return { sessionId };
  };
}

/**
 * What a route's board search asks for: "?board=<key>&run=<action>" opens the board at that
 * action's run dialog, "?board=<key>[&tile=<id>]" opens the board (at the tile).
 */
export function boardRouteIntent(
  search: Record<string, unknown>,
): { run: string; boardKey: string } | { boardKey: string; tile?: string } | null {
  const request = boardRouteRequest(search);
  if (!request) return null;
  const run = search.run;
  if (typeof run === 'string' && run) return { boardKey: request.boardKey, run };
  return request;
}

export function boardRoute(_workspaceId: string, boardKey: string, tile?: string): string {
  const search = new URLSearchParams({ board: boardKey, ...(tile ? { tile } : {}) });
  return `/chat/new?${search.toString()}`;
}

export function BoardReviewDialog({
  payload,
  onEnable,
  onDecline,
  mirrored = false,
}: {
  payload: BoardReviewPayload;
  onEnable: () => void;
  onDecline: () => void;
  /** Shown for the computer this one controls: trust is granted only there, so no "Enable". */
  mirrored?: boolean;
}) {
  const { t: translate } = useT();
  const t = (key: string, params?: Record<string, unknown>) => translate(`boards:${key}`, params ?? {});
  return (
    <Modal title={t('review.title', { board: payload.title })} onClose={onDecline} testId="board-review" width={640}>
      <p className="mb-2 text-sm text-[var(--qv-muted)]">{t('review.intro', { workspace: payload.workspaceName })}</p>
      {mirrored && (
        <p className="mb-2 text-sm font-semibold" data-testid="board-review-mirrored">
          {t('review.mirrored')}
        </p>
      )}
      {payload.changes.length > 0 && (
        <ul className="mb-2 text-sm" data-testid="board-review-changes">
          {payload.changes.map((c) => (
            <li key={`${c.kind}:${c.id}`}>{t(`review.change.${c.change}`, { kind: c.kind, id: c.id })}</li>
          ))}
        </ul>
      )}
      {payload.commands.length > 0 && <h3 className="mt-2 text-sm font-semibold">{t('review.commands')}</h3>}
      {payload.commands.map((c) => (
        <pre key={c.source} className="my-1 overflow-auto rounded bg-[var(--qv-surface-2)] p-2 text-xs">
          {`${c.source}: ${maskSecrets(c.command).text}`}
        </pre>
      ))}
      {payload.scripts.map((s) => (
        <div key={s.path} className="mt-2">
          <h3 className="text-sm font-semibold">{s.path}</h3>
          {s.text !== undefined ? (
            <pre className="max-h-64 overflow-auto rounded bg-[var(--qv-surface-2)] p-2 text-xs">{s.text}</pre>
          ) : (
            <p className="text-xs text-[var(--qv-muted)]">{t('review.tooLarge', { size: s.size ?? -1 })}</p>
          )}
        </div>
      ))}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onDecline}>
          {t('review.decline')}
        </button>
        {!mirrored && (
          <button type="button" className="qv-btn qv-btn-brand" data-testid="board-review-enable" onClick={onEnable}>
            {t('review.enable')}
          </button>
        )}
      </div>
    </Modal>
  );
}

export function BoardConfirmDialog({
  payload,
  onRun,
  onDecline,
  mirrored = false,
}: {
  payload: BoardConfirmPayload;
  onRun: () => void;
  onDecline: () => void;
  mirrored?: boolean;
}) {
  const { t: translate } = useT();
  const t = (key: string, params?: Record<string, unknown>) => translate(`boards:${key}`, params ?? {});
  return (
    <Modal
      title={t('confirm.title', { action: payload.title })}
      onClose={onDecline}
      testId="board-confirm"
      role="alertdialog"
    >
      <p className="mb-2 text-sm text-[var(--qv-muted)]">
        {t(payload.requestedBy === 'agent' ? 'confirm.byAgent' : 'confirm.byPage', { board: payload.boardTitle })}
      </p>
      {mirrored && (
        <p className="mb-2 text-sm" data-testid="board-confirm-mirrored">
          {t('confirm.mirrored')}
        </p>
      )}
      {payload.danger && (
        <p className="mb-2 text-sm font-semibold text-[var(--qv-danger)]" data-testid="board-confirm-danger">
          {t('confirm.danger')}
        </p>
      )}
      <pre className="mb-3 overflow-auto rounded bg-[var(--qv-surface-2)] p-2 text-xs">
        {maskSecrets(payload.command).text}
      </pre>
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onDecline}>
          {t('confirm.decline')}
        </button>
        <button
          type="button"
          className={`qv-btn ${payload.danger ? 'qv-btn-danger' : 'qv-btn-brand'}`}
          data-testid="board-confirm-run"
          onClick={onRun}
        >
          {t('confirm.run')}
        </button>
      </div>
    </Modal>
  );
}

export function BoardsHost() {
  const runtime = useServices().boards;
  const review = useQueue(runtime.host.reviews);
  const confirm = useQueue(runtime.runs.confirms);
  const mirrored = useMirroredRequests(runtime.host);
  useEffect(() => {
    const view = {
      pathname: () => getRouter().state.location.pathname,
      show: (sessionId: string) => void getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId } }),
    };
    void startBoardsHost(runtime, {
      open: (target) => ('url' in target ? openUrl(target.url) : openLocalFile(target.path)),
      boardRoute,
      activeSession: () => shownSession(view.pathname()),
      runPrompt: boardPromptHook(runtime.prompts, view),
    }).catch((error: unknown) => console.warn('boards not started', error));
  }, [runtime]);
  // A route that names a board (a notification's or the tray's target) opens it.
  useEffect(() => {
    const router = getRouter();
    let last = '';
    const check = () => {
      const { href, search } = router.state.location;
      if (href === last) return;
      last = href;
      const intent = boardRouteIntent(search as Record<string, unknown>);
      if (!intent) return;
      if ('run' in intent) requestBoardRun(intent.boardKey, intent.run);
      else openBoard(intent.boardKey, intent.tile);
    };
    check();
    return router.subscribe('onResolved', check);
  }, []);
  return (
    <>
      {review && (
        <BoardReviewDialog
          payload={review.payload}
          onEnable={() => void runtime.host.reviews.approve()}
          onDecline={() => runtime.host.reviews.reject()}
        />
      )}
      {confirm && (
        <BoardConfirmDialog
          payload={confirm.payload}
          onRun={() => void runtime.runs.confirms.approve()}
          onDecline={() => runtime.runs.confirms.reject()}
        />
      )}
      {!review && mirrored.review && (
        <BoardReviewDialog
          payload={mirrored.review.payload}
          mirrored
          onEnable={() => undefined}
          onDecline={() => answerMirrored(runtime.host, 'review', mirrored.review!.id, false)}
        />
      )}
      {!confirm && mirrored.confirm && (
        <BoardConfirmDialog
          payload={mirrored.confirm.payload as BoardConfirmPayload}
          mirrored
          onRun={() => answerMirrored(runtime.host, 'confirm', mirrored.confirm!.id, true)}
          onDecline={() => answerMirrored(runtime.host, 'confirm', mirrored.confirm!.id, false)}
        />
      )}
    </>
  );
}
