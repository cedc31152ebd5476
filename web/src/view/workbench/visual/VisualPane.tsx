/**
 * The visual pane of one conversation: the page being drawn live and every stored version, with
 * the toolbar, the errors bar and the stage; the empty state without any.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useStore } from 'zustand';
import { i18n } from '../../../core/i18n/i18n';
import { openPathWithDefault, openUrl } from '../../../core/shell/plugins/opener';
import { showToast, toastError } from '../../../core/toast';
import { makeConfinedReader } from '../../../model/fileRefs/confinedReader';
import { useActiveComputer } from '../../services/ServicesProvider';
import { boardKeyOf, normalizeRoot } from '../../../boards/host';
import { prepareVisualDocument } from '../../../preview/kit/prepare';
import { liveVisualOfMessages, type LiveVisualMessage } from '../../../preview/visual/live';
import { visualVersions, type VisualVersion } from '../../../preview/visual/versions';
import {
  allowedPreviewPaths,
  answerFileRequest,
  createMediaBudget,
  makeOpenThrottle,
} from '../../../preview/stageHost';
import { filesStore } from '../../files/filesStore';
import { openBoard } from '../boards/boardUiState';
import { useBoardsRuntime, useWorkspaceBoards } from '../boards/useBoards';
import { copyText } from '../../ui/copyText';
import { useComputerBridge } from '../../services/ServicesProvider';
import { Menu, type MenuEntry } from '../../ui/Menu';
import type { StageCallbacks } from './stageController';
import { usePreviewTheme } from './usePreviewTheme';
import { VisualLevelMenu } from './VisualLevelMenu';
import { VisualStage } from './VisualStage';
import {
  pinToBoard,
  pinToBoardMenu,
  visualDisplay,
  visualErrorLine,
  visualFixPrompt,
  visualPageTitle,
  visualSavePath,
  visualToolbar,
} from './visualModel';
import {
  clearVisualErrors,
  closeVisualProbe,
  markVisualSeen,
  selectVisualVersion,
  visualState,
  addVisualError,
  type VisualError,
} from './visualState';

export interface VisualPaneProps {
  sessionId: string | null;
  messages: readonly LiveVisualMessage[];
  /** The conversation's first workspace root, and all its roots (file answers stay inside them). */
  workspacePath?: string | undefined;
  roots?: readonly string[];
  workspaceId?: string | null;
  /** Phones: the pane is a page of its own. */
  onClose?: () => void;
  /** The level chip lives in the surrounding chrome. */
  levelInChrome?: boolean;
  /** Puts a text into the composer. */
  onAskAi?: (text: string) => void;
  phone?: boolean;
  /** A session on this computer (not a remote one). */
  local?: boolean;
  remote?: boolean;
}

/** The versions and the live page of a conversation, recomputed only when their signature changes. */
export function useVisualSession(messages: readonly LiveVisualMessage[]) {
  const versions = useMemo(() => visualVersions(messages), [messages]);
  const signature = versions
    .map((v) => `${v.toolId}:${v.n}:${v.startedAt ?? ''}:${v.html.length}:${v.needsHydrate ? 1 : 0}`)
    .join('|');
  const stable = useRef({ signature: '', versions: [] as VisualVersion[] });
  if (stable.current.signature !== signature) stable.current = { signature, versions };
  const live = useMemo(() => liveVisualOfMessages(messages), [messages]);
  const liveKey = live ? `${live.toolId}:${live.html.length}:${live.mode}:${live.title}` : '';
  const liveRef = useRef({ key: '', live });
  if (liveRef.current.key !== liveKey) liveRef.current = { key: liveKey, live };
  return { versions: stable.current.versions, live: liveRef.current.live };
}

export function VisualPane(props: VisualPaneProps) {
  const { t } = useTranslation('visual', { i18n });
  const { sessionId, messages } = props;
  const { versions, live } = useVisualSession(messages);
  const probe = useStore(visualState, (s) => s.probe);
  const newest = versions[versions.length - 1];

  useEffect(() => {
    if (sessionId && newest) markVisualSeen(sessionId, newest.n);
  }, [sessionId, newest]);

  // New work returns the pane to the latest version.
  const lastSeenWork = useRef<string | undefined>(undefined);
  const workKey = `${newest?.toolId ?? ''}|${live?.toolId ?? ''}`;
  useEffect(() => {
    if (!sessionId) return;
    const previous = lastSeenWork.current;
    lastSeenWork.current = workKey;
    if (previous !== undefined && previous !== workKey && previous !== '|') selectVisualVersion(sessionId, null);
  }, [sessionId, workKey]);

  if (probe > 0) return <ProbeView n={probe} />;
  if (!sessionId || (versions.length === 0 && !live)) {
    return (
      <div
        className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 p-6 text-center"
        data-testid="visual-empty"
      >
        <div className="text-sm font-medium">{t('pane.emptyTitle')}</div>
        <div className="max-w-sm text-xs text-[var(--qv-muted)]">{t('pane.emptyBody')}</div>
        <VisualLevelMenu phone={props.phone ?? false} />
      </div>
    );
  }
  return <VisualDisplayView {...props} sessionId={sessionId} versions={versions} live={live} />;
}

function ProbeView({ n }: { n: number }) {
  const { t } = useTranslation('visual', { i18n });
  const theme = usePreviewTheme();
  const docId = `probe_${n}`;
  const source = useMemo(
    () => ({
      kind: 'doc' as const,
      key: docId,
      docId,
      html: '<!doctype html><html><body data-qv-probe></body></html>',
    }),
    [docId],
  );
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="visual-probe">
      <div className="flex items-center gap-2 px-3 py-1 text-xs">
        <span>{t('pane.probe', { n })}</span>
        <button type="button" className="qv-link-button" onClick={closeVisualProbe}>
          {t('pane.closeProbe')}
        </button>
      </div>
      <ErrorsBar docId={docId} />
      <VisualStage source={source} theme={theme} callbacks={{ onError: (id, e) => void addVisualError(id, e) }} />
    </div>
  );
}

function ErrorsBar({ docId, onAsk }: { docId: string | undefined; onAsk?: (errors: VisualError[]) => void }) {
  const { t } = useTranslation('visual', { i18n });
  const errors = useStore(visualState, (s) => (docId ? s.errors[docId] : undefined));
  const [open, setOpen] = useState(false);
  if (!docId || !errors || errors.length === 0) return null;
  return (
    <div
      className="border-b border-[var(--qv-border)] px-3 py-1 text-xs text-[var(--qv-danger)]"
      data-testid="visual-errors"
    >
      <div className="flex items-center gap-2">
        <button type="button" className="min-w-0 flex-1 truncate text-left" onClick={() => setOpen((v) => !v)}>
          {t('errors.summary', { count: errors.length, first: errors[0]!.message })}
        </button>
        {onAsk ? (
          <button
            type="button"
            className="qv-link-button"
            data-testid="visual-errors-ask"
            onClick={() => onAsk(errors)}
          >
            {t('errors.ask')}
          </button>
        ) : null}
        <button type="button" className="qv-link-button" onClick={() => clearVisualErrors(docId)}>
          {t('errors.dismiss')}
        </button>
      </div>
      {open ? (
        <ul className="mt-1 font-mono" data-testid="visual-errors-list">
          {errors.map((e, i) => (
            <li key={i}>{visualErrorLine(e)}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function VisualDisplayView({
  sessionId,
  versions,
  live,
  workspacePath,
  roots = [],
  workspaceId,
  onClose,
  levelInChrome,
  onAskAi,
  phone = false,
  local = true,
  remote = false,
}: VisualPaneProps & {
  sessionId: string;
  versions: VisualVersion[];
  live: ReturnType<typeof liveVisualOfMessages>;
}) {
  const { t } = useTranslation('visual', { i18n });
  const theme = usePreviewTheme();
  // Saving and pinning write into the active computer's workspace, where its boards are.
  const bridge = useComputerBridge();
  const selected = useStore(visualState, (s) => s.selected[sessionId]);
  const [reload, setReload] = useState(0);
  const display = visualDisplay(sessionId, versions, live, selected, reload);
  const toolbar = visualToolbar(versions, display.shown, live, display.streaming);
  const source = display.source;
  const sourceKey = source ? `${source.kind}:${source.key}:${source.html.length}:${source.html.slice(-64)}` : '';
  // The stage hears a new source only when it really changed.
  const stableSource = useMemo(() => source, [sourceKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const docId = source?.kind === 'doc' ? source.docId : undefined;
  const html = display.streaming ? (live?.html ?? '') : (display.shown?.html ?? '');
  const title = toolbar.title || t('toolbar.untitled');
  const rootsKey = roots.join('\n');
  // The files the page refers to are the active computer's, read there.
  const { native } = useActiveComputer();
  const reader = useMemo(
    () => makeConfinedReader({ roots: rootsKey ? rootsKey.split('\n') : [], native }),
    [rootsKey, native],
  );
  const throttle = useMemo(() => makeOpenThrottle(), []);
  const mediaBudget = useMemo(() => createMediaBudget(), []);
  const select = (v: VisualVersion | undefined) => {
    if (!v) return;
    selectVisualVersion(sessionId, v === versions[versions.length - 1] ? null : v.toolId);
  };

  const callbacks: StageCallbacks = {
    onError: (id, error) => void addVisualError(id, error),
    onOpenUrl: (url) => {
      if (throttle(url)) void openUrl(url).catch(() => undefined);
    },
    onFileRequest: (request, pageHtml) =>
      answerFileRequest(request, allowedPreviewPaths(pageHtml), reader, {
        remote,
        budget: mediaBudget,
        page: pageHtml,
      }),
    onFileAction: (action) => {
      if (action.action !== 'open' || !workspacePath) return;
      filesStore.getState().openFile({
        workspacePath,
        path: action.path,
        ...(action.line ? { line: action.line } : {}),
      });
      if (phone) onClose?.();
    },
  };

  const ask = (errors: VisualError[]) => {
    const header = t('errors.askText', { n: display.shown?.n ?? toolbar.position, title });
    onAskAi?.(visualFixPrompt(header, errors));
    if (phone) onClose?.();
  };

  const save = async (): Promise<string | undefined> => {
    if (!workspacePath) return undefined;
    const n = display.shown?.n ?? versions.length + 1;
    const path = visualSavePath(title, n);
    try {
      const inlined = await inlineWorkspaceFiles(html, reader);
      const doc = await prepareVisualDocument(inlined, theme, { text: { islandError: t('stage.islandError') } });
      await bridge.workspaceWriteText(workspacePath, path, doc);
      return path;
    } catch (error) {
      toastError(t('toolbar.saveFailed', { error: error instanceof Error ? error.message : String(error) }), error);
      return undefined;
    }
  };

  const workspaceBoards = useWorkspaceBoards(workspaceId);
  const { host: boardHost } = useBoardsRuntime();
  const pinMenu = pinToBoardMenu({
    workspacePath,
    roots: workspaceId ? roots : [],
    boards: workspaceBoards.map(({ board }) => ({
      id: board.id,
      root: board.root,
      title: board.manifest.title || board.id,
      fatal: board.fatal,
    })),
  });

  const pin = async (boardId?: string) => {
    if (!workspacePath) return;
    try {
      const result = await pinToBoard(
        {
          read: async (path, maxBytes) => {
            const answer = await bridge.workspaceReadText(workspacePath, path, maxBytes);
            return typeof answer === 'string' ? answer : String((answer as { text?: unknown }).text ?? '');
          },
          write: async (path, text) => void (await bridge.workspaceWriteText(workspacePath, path, text)),
          now: Date.now,
        },
        { html, title },
        boardId,
      );
      const key = workspaceId ? boardKeyOf(workspaceId, normalizeRoot(workspacePath), result.boardId) : undefined;
      if (workspaceId && key) {
        if (result.created) {
          await boardHost.scan(workspaceId);
          await boardHost.approveBoard(key);
        } else await boardHost.reloadBoard(key);
      }
      showToast('ok', t('pin.done', { board: result.boardTitle }), {
        ...(key
          ? {
              actions: [
                {
                  label: t('pin.board'),
                  onClick: () => openBoard(key, result.tileId),
                },
              ],
            }
          : {}),
      });
    } catch (error) {
      toastError(t('pin.failed'), error, 'visual-pin');
    }
  };

  const more: MenuEntry[] = [
    {
      label: t('toolbar.reload'),
      testId: 'visual-reload',
      onSelect: () => {
        if (docId) clearVisualErrors(docId);
        setReload((r) => r + 1);
      },
    },
    { label: t('toolbar.copy'), testId: 'visual-copy', onSelect: () => void copyText(html) },
    ...(workspacePath
      ? [
          {
            label: t('toolbar.save'),
            testId: 'visual-save',
            onSelect: () =>
              void save().then((path) => {
                if (!path) return;
                showToast('ok', t('toolbar.saved', { path }), {
                  actions: [
                    {
                      label: t('toolbar.open'),
                      onClick: () => filesStore.getState().openFile({ workspacePath, path }),
                    },
                  ],
                });
              }),
          } satisfies MenuEntry,
        ]
      : []),
    ...(workspacePath && local
      ? [
          {
            label: t('toolbar.openBrowser'),
            testId: 'visual-open-browser',
            onSelect: () =>
              void save().then((path) => {
                if (path)
                  void openPathWithDefault(`${workspacePath.replace(/\/+$/, '')}/${path}`).catch(() => undefined);
              }),
          } satisfies MenuEntry,
        ]
      : []),
    ...(local && pinMenu
      ? [
          pinMenu.kind === 'item'
            ? ({ label: t('pin.item'), testId: 'visual-pin', onSelect: () => void pin() } satisfies MenuEntry)
            : ({
                kind: 'submenu',
                label: t('pin.item'),
                testId: 'visual-pin',
                entries: [
                  ...pinMenu.boards.map((board): MenuEntry => ({
                    label: board.title,
                    testId: `visual-pin-${board.id}`,
                    onSelect: () => void pin(board.id),
                  })),
                  ...(pinMenu.newBoard
                    ? [{ label: t('pin.newBoard'), testId: 'visual-pin-new', onSelect: () => void pin() }]
                    : []),
                ],
              } satisfies MenuEntry),
        ]
      : []),
  ];

  const pinned = display.pinned;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-testid="visual-pane">
      <div
        className="flex items-center gap-1 border-b border-[var(--qv-border)] px-2 py-1 text-xs"
        data-testid="visual-toolbar"
      >
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('toolbar.previous')}
          title={t('toolbar.previous')}
          data-testid="visual-prev"
          disabled={!toolbar.previous}
          onClick={() => select(toolbar.previous)}
        >
          ‹
        </button>
        <span data-testid="visual-position">
          {t('toolbar.position', { n: toolbar.position, total: toolbar.total })}
        </span>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('toolbar.next')}
          title={t('toolbar.next')}
          data-testid="visual-next"
          disabled={!toolbar.next}
          onClick={() => select(toolbar.next)}
        >
          ›
        </button>
        {toolbar.pages.length > 1 ? (
          <Menu
            label={t('toolbar.pages')}
            testId="visual-pages"
            align="start"
            trigger={<span className="truncate text-sm font-medium">{title}</span>}
            entries={[...toolbar.pages].reverse().map((page) => ({
              label: `${visualPageTitle(page) || t('toolbar.untitled')} · ${t('toolbar.versions', { count: page.length })}`,
              checked: page === toolbar.page,
              onSelect: () => select(page[page.length - 1]),
            }))}
          />
        ) : (
          <span className="min-w-0 truncate text-sm font-medium" data-testid="visual-title">
            {title}
          </span>
        )}
        {display.streaming || display.updating ? (
          <span className="qv-chip" data-testid="visual-live">
            {display.streaming ? t('toolbar.writing') : t('toolbar.updating')}
          </span>
        ) : null}
        <span className="flex-1" />
        {pinned ? (
          <button
            type="button"
            className="qv-link-button"
            data-testid="visual-back-to-latest"
            onClick={() => selectVisualVersion(sessionId, null)}
          >
            {live ? t('toolbar.jump') : t('toolbar.latest')}
          </button>
        ) : null}
        {!levelInChrome ? <VisualLevelMenu phone={phone} /> : null}
        {html ? (
          <Menu label={t('toolbar.more')} testId="visual-more" trigger={<span aria-hidden>⋯</span>} entries={more} />
        ) : null}
      </div>
      <ErrorsBar docId={docId} {...(display.shown && onAskAi ? { onAsk: ask } : {})} />
      {source ? (
        <VisualStage source={stableSource} theme={theme} callbacks={callbacks} />
      ) : (
        <div
          className="flex flex-1 items-center justify-center text-xs text-[var(--qv-muted)]"
          data-testid="visual-waiting"
        >
          {display.hydrating ? t('pane.fetching') : t('pane.preparing')}
        </div>
      )}
      {display.updating && !display.streaming ? (
        <div className="qv-chip absolute bottom-3 left-1/2 -translate-x-1/2" data-testid="visual-updating">
          {t('pane.updatingChip')}
        </div>
      ) : null}
    </div>
  );
}

const INLINE_TEXT_MAX = 2_000_000;

/**
 * Workspace files a page references, inlined for a standalone copy: excerpts as text, media as
 * data addresses. Only declared paths, and only through the confined reader.
 */
export async function inlineWorkspaceFiles(
  html: string,
  reader: ReturnType<typeof makeConfinedReader>,
): Promise<string> {
  let out = html;
  for (const path of allowedPreviewPaths(html)) {
    const answer = await answerFileRequest({ id: 0, path, kind: 'bytes' }, new Set([path]), reader);
    if (!answer.ok || !answer.bytes || answer.bytes.byteLength > INLINE_TEXT_MAX) continue;
    const bytes = new Uint8Array(answer.bytes);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const data = `data:${answer.mime ?? 'application/octet-stream'};base64,${btoa(binary)}`;
    out = out.split(`qv-file:${path}`).join(data);
  }
  return out;
}
