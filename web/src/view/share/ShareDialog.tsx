/**
 * The share dialog: runs the loader it was opened with, asks for consent where the content becomes
 * public, creates the share on the service, and then spreads it — a poster with the QR code of the
 * link, the link itself, and hand-over to chat and social apps.
 */
import { LOCAL_COMPUTER } from '../../core/computer/activeComputer';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../core/i18n/i18n';
import { currentFormFactor } from '../../core/device/formFactor';
import { canCopyImage, copyImage, saveImage, shareImage, type SaveOutcome } from '../../core/device/save';
import { getCapabilities } from '../../core/host/nativeHost';
import { revealInFinder } from '../../core/bridge/bridge';
import { openUrl } from '../../core/shell/plugins/opener';
import { hasInternals } from '../../core/shell/internals';
import { showToast } from '../../core/toast';
import type { ApiClient } from '../../model/service/client';
import { shareLinkText, shareUrl } from '../../model/share/link';
import { buildPosterSpec, type PosterSpec } from '../../preview/share/posterSpec';
import { maskAccount, type ShareSource } from '../../preview/share/shareSources';
import { copyText } from '../ui/copyText';
import { POSTER_THEMES, posterPng, posterTheme, renderPoster, type PosterTheme } from './posterRenderer';
import {
  pasteKeys,
  SHARE_TARGETS,
  shareToTarget,
  targetName,
  type ShareTarget,
  type TargetOutcome,
} from './shareTargets';

export const THEME_KEY = 'quorvik.share.theme';
export const LAYOUT_KEY = 'quorvik.share.conversationLayout';
export const AUTHOR_KEY_PREFIX = 'quorvik.share.author.';
export const NAME_MAX = 24;
export const POSTER_DEBOUNCE_MS = 60;
const COPIED_MS = 1600;

/** A share the service created (or one opened again from "My shares"). */
export interface CreatedShare {
  id: string;
  title: string;
  author_name?: string;
  reused?: boolean;
  views?: number;
  visitors?: number;
}

/** What a loader answers: a share source, and for a share opened again the existing share. */
export type LoadedShare = ShareSource & { existing?: CreatedShare };

type DialogState =
  | { phase: 'loading' }
  | { phase: 'consent'; source: LoadedShare }
  | { phase: 'creating'; source: LoadedShare }
  | { phase: 'ready'; source: LoadedShare; share: CreatedShare }
  | { phase: 'error'; message: string; source?: LoadedShare };

export interface ShareUser {
  id: string;
  email?: string;
  inviteCode?: string;
}

export interface ShareDialogDeps {
  createShare(body: Record<string, unknown>): Promise<unknown>;
  render(design: PosterSpec, theme: PosterTheme): Promise<Blob>;
  saveImage(png: Blob, fileName: string): Promise<SaveOutcome>;
  copyImage(png: Blob): Promise<boolean>;
  canCopyImage(): boolean;
  copyText(text: string): Promise<boolean>;
  openExternal(url: string): Promise<void>;
  reveal(path: string): Promise<void>;
  canReveal(): boolean;
  shareSheet(png: Blob, fileName: string, text: string): Promise<true | false | 'cancelled'>;
  /** The form-factor family is mobile: the full-screen sheet, and targets through web pages or the share sheet. */
  mobile(): boolean;
  /** A browser tab or phone that can share files: "more" is offered. */
  canShareFiles(): boolean;
  os(): string;
  user(): ShareUser | null;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  navigate(to: string, search?: Record<string, string>): void;
  site?: string;
}

function localStore(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The signed-in account as the account services show it. */
export interface ShareAccount {
  user(): { uid?: string | number; email?: string; inviteCode?: string } | null;
}

function currentUser(account: ShareAccount): ShareUser | null {
  const user = account.user();
  if (!user) return null;
  return {
    id: user.uid === undefined || user.uid === null ? '' : String(user.uid),
    ...(user.email ? { email: user.email } : {}),
    ...(user.inviteCode ? { inviteCode: user.inviteCode } : {}),
  };
}

export function defaultShareDialogDeps(
  navigate: ShareDialogDeps['navigate'],
  api: Pick<ApiClient, 'shareCreate'>,
  account: ShareAccount,
): ShareDialogDeps {
  return {
    createShare: (body) => api.shareCreate(body),
    render: async (design, theme) => posterPng(await renderPoster(design, theme)),
    saveImage,
    copyImage,
    canCopyImage,
    copyText,
    openExternal: async (url) => {
      if (hasInternals()) await openUrl(url);
      else if (!window.open(url, '_blank', 'noopener,noreferrer')) throw new Error('blocked');
    },
    // The poster was saved through this computer's dialog, so it is a file of this computer.
    reveal: (path) => revealInFinder(LOCAL_COMPUTER.files, path),
    canReveal: () => getCapabilities().canRevealInFileManager,
    shareSheet: shareImage,
    mobile: () => currentFormFactor() !== 'desktop',
    canShareFiles: () => currentFormFactor() !== 'desktop' && typeof navigator.canShare === 'function',
    os: () => getCapabilities().os,
    user: () => currentUser(account),
    storage: localStore(),
    navigate,
  };
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const count = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** The service's answer as a created share; an answer without an id is a failure. */
export function createdShareOf(answer: unknown, fallbackTitle: string): CreatedShare {
  const record = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const id = str(record.id);
  if (!id) throw new Error('The service answered without a share id');
  const share: CreatedShare = { id, title: str(record.title) || fallbackTitle };
  if (str(record.author_name)) share.author_name = str(record.author_name);
  if (record.reused === true) share.reused = true;
  const views = count(record.views);
  const visitors = count(record.visitors);
  if (views !== undefined) share.views = views;
  if (visitors !== undefined) share.visitors = visitors;
  return share;
}

/** "quorvik-<kind>-<id>[-full].png" once the share exists, "quorvik-share.png" before. */
export function posterFileName(kind: string, shareId: string | undefined, long: boolean): string {
  if (!shareId) return 'quorvik-share.png';
  return `quorvik-${kind}-${shareId}${long ? '-full' : ''}.png`;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  return typeof error === 'string' ? error : String(error);
}

function readItem(storage: ShareDialogDeps['storage'], key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(storage: ShareDialogDeps['storage'], key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // a preference that cannot be kept is not worth an error
  }
}

function useShareT() {
  const { t } = useTranslation('share', { i18n });
  return (key: string, params?: Record<string, unknown>) => t(key, params ?? {}) as string;
}

export function ShareDialog({
  loader,
  onClose,
  deps,
}: {
  loader: () => Promise<unknown>;
  onClose: () => void;
  deps: ShareDialogDeps;
}) {
  const t = useShareT();
  const [state, setState] = useState<DialogState>({ phase: 'loading' });
  const user = useMemo(() => deps.user(), [deps]);
  const authorKey = user?.id ? AUTHOR_KEY_PREFIX + user.id : '';
  const [name, setName] = useState(() => {
    const stored = authorKey ? readItem(deps.storage, authorKey) : null;
    if (stored?.trim()) return stored.slice(0, NAME_MAX);
    return user?.email ? maskAccount(user.email).slice(0, NAME_MAX) : '';
  });
  const lastUsedName = useRef<string | null>(null);
  const [themeId, setThemeId] = useState(() => posterTheme(readItem(deps.storage, THEME_KEY)).id);
  const [longLayout, setLongLayout] = useState(() => readItem(deps.storage, LAYOUT_KEY) === 'long');
  const [poster, setPoster] = useState<{ url: string; png: Blob } | null>(null);
  const [rendering, setRendering] = useState(false);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState<'link' | 'image' | null>(null);
  const mobile = deps.mobile();

  const source = 'source' in state ? state.source : undefined;
  const share = state.phase === 'ready' ? state.share : undefined;
  const existing = source?.existing;
  const long = longLayout && source?.kind === 'conversation';

  const create = useCallback(
    async (from: LoadedShare) => {
      setState({ phase: 'creating', source: from });
      const author = name.trim();
      try {
        const answer = await deps.createShare({
          kind: from.draft.kind,
          title: from.draft.title,
          summary: from.draft.summary,
          payload: from.draft.payload,
          ...(author ? { author_name: author } : {}),
        });
        const created = createdShareOf(answer, from.draft.title);
        lastUsedName.current = author;
        if (authorKey) writeItem(deps.storage, authorKey, author);
        setState({ phase: 'ready', source: from, share: created });
      } catch (error) {
        setState({ phase: 'error', message: errorText(error), source: from });
      }
    },
    [deps, name, authorKey],
  );

  const load = useCallback(async () => {
    setState({ phase: 'loading' });
    let loaded: LoadedShare;
    try {
      loaded = (await loader()) as LoadedShare;
      if (!loaded || typeof loaded !== 'object' || !loaded.draft) throw new Error('Nothing to share');
    } catch (error) {
      setState({ phase: 'error', message: errorText(error) });
      return;
    }
    if (loaded.existing) setState({ phase: 'ready', source: loaded, share: loaded.existing });
    else if (loaded.confirm) setState({ phase: 'consent', source: loaded });
    else await create(loaded);
    // The loader runs once per dialog; `create` reads the name at the time of creation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loader]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void load();
  }, [load]);

  // The poster: rebuilt when what it shows changes, drawn 60 ms after the last change.
  const title = share?.title || source?.draft.title || '';
  const author = name.trim() || share?.author_name || '';
  const design = useMemo(() => {
    if (!source) return null;
    return buildPosterSpec(source, {
      title,
      author,
      ...(long ? { layout: 'long' as const } : {}),
      ...(share ? { shareId: share.id } : {}),
      hasInvite: Boolean(user?.inviteCode),
      ...(deps.site ? { site: deps.site } : {}),
    });
  }, [source, title, author, long, share, user, deps.site]);

  const posterRef = useRef<string | null>(null);
  // Pictures replaced by a newer poster. Each is revoked once the picture showing the newer one
  // has loaded: revoking the shown one earlier can break the picture while it still decodes.
  const replacedRef = useRef<string[]>([]);
  const revokeReplaced = () => {
    for (const url of replacedRef.current.splice(0)) URL.revokeObjectURL(url);
  };
  useEffect(() => {
    if (!design) return;
    let alive = true;
    const timer = setTimeout(() => {
      setRendering(true);
      deps
        .render(design, posterTheme(themeId))
        .then((png) => {
          if (!alive) return;
          const url = typeof URL.createObjectURL === 'function' ? URL.createObjectURL(png) : '';
          if (posterRef.current) replacedRef.current.push(posterRef.current);
          posterRef.current = url || null;
          setPoster({ url, png });
        })
        .catch((error: unknown) => {
          if (alive) showToast('danger', t('toast.posterFailed'), { description: errorText(error) });
        })
        .finally(() => {
          if (alive) setRendering(false);
        });
    }, POSTER_DEBOUNCE_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [design, themeId, deps]);
  useEffect(
    () => () => {
      revokeReplaced();
      if (posterRef.current) URL.revokeObjectURL(posterRef.current);
    },
    [],
  );

  const fileName = posterFileName(source?.kind ?? 'share', share?.id, long);
  const ready = state.phase === 'ready';
  const posterUsable = ready && poster !== null && !rendering;

  const markCopied = (what: 'link' | 'image') => {
    setCopied(what);
    setTimeout(() => setCopied((current) => (current === what ? null : current)), COPIED_MS);
  };

  const save = async () => {
    if (!poster) return;
    setBusy(true);
    try {
      const outcome = await deps.saveImage(poster.png, fileName);
      if (outcome.kind === 'saved') {
        const actions =
          deps.canReveal() && !outcome.path.startsWith('content:')
            ? [{ label: t('toast.showInFolder'), onClick: () => void deps.reveal(outcome.path).catch(() => undefined) }]
            : [];
        showToast('ok', t('toast.saved'), { description: outcome.path, actions });
      } else if (outcome.kind === 'downloaded') showToast('ok', t('toast.downloaded'));
      else if (outcome.kind === 'shared') showToast('ok', t('toast.sheetOpened'));
    } catch (error) {
      showToast('danger', t('toast.saveFailed'), { description: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const copyPoster = async () => {
    if (!poster) return;
    try {
      if (await deps.copyImage(poster.png)) markCopied('image');
      else showToast('warn', t('toast.cantCopyImage'));
    } catch (error) {
      showToast('danger', t('toast.copyImageFailed'), { description: errorText(error) });
    }
  };

  const linkText = share
    ? shareLinkText({
        title,
        shareId: share.id,
        ...(user?.inviteCode ? { inviteCode: user.inviteCode } : {}),
        ...(deps.site ? { site: deps.site } : {}),
      })
    : '';
  const link = share ? shareUrl(share.id, deps.site) : '';

  const copyLink = async () => {
    if (!share) return;
    if (await deps.copyText(linkText)) markCopied('link');
    else showToast('warn', t('toast.linkCopyFailed'));
  };

  const openLink = () => {
    if (link) void deps.openExternal(link).catch(() => showToast('warn', t('toast.openFailed')));
  };

  const toastOutcome = async (target: ShareTarget, outcome: TargetOutcome) => {
    const app = targetName(target);
    switch (outcome.kind) {
      case 'paste':
        showToast('ok', t('toast.pasteTitle', { app }), {
          description: outcome.launched
            ? t('toast.pasteLaunched', { app, keys: pasteKeys(deps.os()) })
            : t('toast.pasteManual', { app }),
        });
        return;
      case 'web':
        showToast('ok', t('toast.webTitle', { app }), outcome.imageCopied ? { description: t('toast.webCopied') } : {});
        return;
      case 'notInstalled':
        showToast('warn', t('toast.notInstalled', { app }), {
          actions: [{ label: t('toast.saveInstead'), onClick: () => void save() }],
        });
        return;
      case 'unsupported':
        showToast('warn', t('toast.unsupported', { app }));
        await save();
        return;
      case 'error':
        showToast('danger', t('toast.shareFailed', { app }), { description: outcome.message });
        return;
      default:
        return;
    }
  };

  const toTarget = async (target: ShareTarget) => {
    if (!poster || !share) return;
    setBusy(true);
    try {
      const outcome = await shareToTarget(
        {
          target,
          png: poster.png,
          fileName,
          url: link,
          caption: t('dialog.shareCaption', { title, interpolation: { escapeValue: false } }),
          linkText,
        },
        {
          mobile,
          copyImage: deps.copyImage,
          openExternal: deps.openExternal,
          shareSheet: deps.shareSheet,
        },
      );
      setBusy(false);
      await toastOutcome(target, outcome);
    } finally {
      setBusy(false);
    }
  };

  const chooseTheme = (id: string) => {
    setThemeId(posterTheme(id).id);
    writeItem(deps.storage, THEME_KEY, id);
  };

  const chooseLayout = (next: boolean) => {
    setLongLayout(next);
    writeItem(deps.storage, LAYOUT_KEY, next ? 'long' : 'poster');
  };

  const nameBlur = () => {
    const trimmed = name.trim();
    if (authorKey) writeItem(deps.storage, authorKey, trimmed);
    if (state.phase !== 'ready' || existing || lastUsedName.current === null || trimmed === lastUsedName.current)
      return;
    lastUsedName.current = trimmed;
    const from = state.source;
    // The share keeps its id; the service only learns the new name. Failures stay silent.
    void deps
      .createShare({
        kind: from.draft.kind,
        title: from.draft.title,
        summary: from.draft.summary,
        payload: from.draft.payload,
        ...(trimmed ? { author_name: trimmed } : {}),
      })
      .catch(() => undefined);
  };

  const myShares = () => {
    onClose();
    deps.navigate('/settings', { tab: 'share' });
  };

  const retry = () => {
    if (state.phase === 'error' && state.source) void create(state.source);
    else void load();
  };

  const targets = SHARE_TARGETS.filter((target) => target !== 'more' || deps.canShareFiles());
  const targetsDisabled = !posterUsable || busy;
  const showReuse = share && (share.reused || existing) && share.views !== undefined && share.views > 0;
  const inviteNote = ready && user?.inviteCode;

  const posterView = (
    <div className="relative w-full" data-testid="share-poster">
      {poster ? (
        <img
          src={poster.url}
          alt={t('dialogUi.posterAlt')}
          className={`block w-full rounded-xl ${rendering ? 'opacity-50' : ''}`}
          data-file-name={fileName}
          onLoad={revokeReplaced}
          onError={revokeReplaced}
        />
      ) : (
        <div className="flex aspect-[2/3] w-full items-center justify-center rounded-xl border-2 border-dashed border-[var(--qv-border)]">
          <span className="qv-spinner" aria-hidden />
        </div>
      )}
      {poster && rendering && (
        <span className="qv-spinner absolute inset-0 m-auto" aria-label={t('dialogUi.preparing')} />
      )}
    </div>
  );

  const consentBox = state.phase === 'consent' && (
    <div
      className="rounded-lg border border-[var(--qv-warn,#d97706)] bg-[var(--qv-warn-bg,rgba(217,119,6,0.08))] p-3 text-sm"
      data-testid="share-consent"
    >
      <div className="mb-1 font-semibold">{t('dialogUi.whatPublic')}</div>
      <ul className="mb-2 list-disc pl-5">
        {state.source.disclosure.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <button
        type="button"
        className="qv-btn qv-btn-primary"
        data-testid="share-agree"
        onClick={() => void create(state.source)}
      >
        {t('dialogUi.agree')}
      </button>
    </div>
  );

  const layoutSwitch = source?.kind === 'conversation' && (
    <div className="flex flex-col gap-1" role="radiogroup" aria-label={t('dialogUi.layoutPoster')}>
      <div className="flex gap-2">
        {[false, true].map((value) => (
          <button
            key={String(value)}
            type="button"
            role="radio"
            aria-checked={longLayout === value}
            className={`qv-btn ${longLayout === value ? 'qv-btn-primary' : ''}`}
            data-testid={value ? 'share-layout-long' : 'share-layout-poster'}
            onClick={() => chooseLayout(value)}
          >
            {t(value ? 'dialogUi.layoutLong' : 'dialogUi.layoutPoster')}
          </button>
        ))}
      </div>
      {longLayout && <p className="text-xs text-[var(--qv-muted)]">{t('dialogUi.layoutLongHint')}</p>}
    </div>
  );

  const swatches = (
    <div className="flex gap-2" role="radiogroup" aria-label={t('dialogUi.posterStyle')}>
      {POSTER_THEMES.map((theme) => (
        <button
          key={theme.id}
          type="button"
          role="radio"
          aria-checked={theme.id === themeId}
          aria-label={t(`theme.${theme.id}`)}
          title={t(`theme.${theme.id}`)}
          data-testid={`share-theme-${theme.id}`}
          className="flex h-8 w-8 items-center justify-center rounded-full border border-[var(--qv-border)] text-xs text-white"
          style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
          onClick={() => chooseTheme(theme.id)}
        >
          {theme.id === themeId ? '✓' : ''}
        </button>
      ))}
    </div>
  );

  const targetButtons = (
    <div className={mobile ? 'grid grid-cols-6 gap-2' : 'flex flex-wrap gap-2'}>
      {targets.map((target) => (
        <button
          key={target}
          type="button"
          className="qv-btn"
          data-testid={`share-target-${target}`}
          disabled={targetsDisabled}
          onClick={() => void toTarget(target)}
        >
          {targetName(target)}
        </button>
      ))}
    </div>
  );

  const nameField = !existing && (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{t(mobile ? 'dialogUi.nameOnPoster' : 'dialogUi.displayName')}</span>
      {!mobile && <span className="text-xs text-[var(--qv-muted)]">{t('dialogUi.displayNameHint')}</span>}
      <input
        className="qv-input"
        data-testid="share-name"
        value={name}
        maxLength={NAME_MAX}
        onChange={(event) => setName(event.target.value.slice(0, NAME_MAX))}
        onBlur={nameBlur}
      />
      {!mobile && <span className="text-xs text-[var(--qv-muted)]">{t('dialogUi.displayNamePublic')}</span>}
    </label>
  );

  const saveButtons = (
    <div className="flex flex-wrap gap-2">
      <button
        type="button"
        className="qv-btn qv-btn-primary"
        data-testid="share-save"
        disabled={!posterUsable || busy}
        onClick={() => void save()}
      >
        {t('dialogUi.save')}
      </button>
      {deps.canCopyImage() && (
        <button
          type="button"
          className="qv-btn"
          data-testid="share-copy-image"
          disabled={!posterUsable}
          onClick={() => void copyPoster()}
        >
          {copied === 'image' ? t('dialogUi.copied') : t('dialogUi.copyImage')}
        </button>
      )}
    </div>
  );

  const statusLine = showReuse
    ? t('dialogUi.reused', { views: share.views, visitors: share.visitors ?? 0 })
    : ready
      ? t('dialogUi.qrHint')
      : '';

  let side;
  if (state.phase === 'loading')
    side = (
      <p className="text-sm text-[var(--qv-muted)]" data-testid="share-loading">
        {t('dialogUi.preparing')}
      </p>
    );
  else if (state.phase === 'error')
    side = (
      <div className="flex flex-col gap-2" data-testid="share-error">
        <div className="font-semibold">{t('dialogUi.errorTitle')}</div>
        <p className="text-sm text-[var(--qv-muted)]">{state.message}</p>
        <button type="button" className="qv-btn self-start" data-testid="share-retry" onClick={retry}>
          {t('dialogUi.retry')}
        </button>
      </div>
    );
  else
    side = (
      <div className="flex flex-col gap-3">
        <div className="text-xs uppercase tracking-wide text-[var(--qv-muted)]">{t(`kind.${state.source.kind}`)}</div>
        <div className="text-lg font-semibold" data-testid="share-title">
          {title}
        </div>
        {statusLine && <p className="text-sm text-[var(--qv-muted)]">{statusLine}</p>}
        {state.phase === 'creating' && <p className="text-sm text-[var(--qv-muted)]">{t('dialogUi.creating')}</p>}
        {layoutSwitch}
        {consentBox}
        {ready && state.source.confirm && !existing && (
          <p className="text-sm text-[var(--qv-muted)]">{t('dialogUi.publicNow')}</p>
        )}
        <fieldset disabled={!ready} className="flex flex-col gap-3" data-testid="share-actions">
          <div className="text-sm font-medium">{t('dialogUi.shareTo')}</div>
          {targetButtons}
          <div className="text-sm font-medium">{t('dialogUi.posterStyle')}</div>
          {swatches}
          {nameField}
          <div className="flex items-center gap-2">
            <input
              className="qv-input flex-1"
              readOnly
              aria-label={t('dialogUi.link')}
              data-testid="share-link"
              value={link || t('dialogUi.linkPending')}
            />
            <button type="button" className="qv-btn" data-testid="share-copy-link" onClick={() => void copyLink()}>
              {copied === 'link' ? t('dialogUi.copied') : t('dialogUi.copyLink')}
            </button>
            <button type="button" className="qv-btn" data-testid="share-open" onClick={openLink}>
              {t('dialogUi.openBrowser')}
            </button>
          </div>
          {saveButtons}
        </fieldset>
        {inviteNote && <p className="text-xs text-[var(--qv-muted)]">{t('dialogUi.inviteNote')}</p>}
        {ready && (
          <button type="button" className="qv-btn self-start" data-testid="share-my-shares" onClick={myShares}>
            {t('dialogUi.myShares')}
          </button>
        )}
      </div>
    );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const frame = mobile ? (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t('dialogUi.title')}
      data-testid="share-dialog"
      data-layout="sheet"
      className="fixed inset-0 z-[95] flex flex-col gap-3 overflow-y-auto bg-[var(--qv-surface)] p-4 text-[var(--qv-text)]"
    >
      <div className={long ? 'max-h-[60vh] overflow-y-auto' : ''}>{posterView}</div>
      {side}
      <button type="button" className="qv-btn" data-testid="share-cancel" onClick={onClose}>
        {t('dialogUi.cancel')}
      </button>
    </div>
  ) : (
    <div className="fixed inset-0 z-[95] flex items-center justify-center bg-black/40" onMouseDown={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t('dialogUi.title')}
        data-testid="share-dialog"
        data-layout="dialog"
        style={{ width: 'min(94vw, 940px)' }}
        className="flex max-h-[92vh] gap-6 overflow-y-auto rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] p-5 text-[var(--qv-text)] shadow-xl"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="w-[380px] max-w-[45%] shrink-0 overflow-y-auto">{posterView}</div>
        <div className="min-w-0 flex-1">
          <div className="mb-2 flex justify-end">
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('dialogUi.close')}
              data-testid="share-close"
              onClick={onClose}
            >
              ✕
            </button>
          </div>
          {side}
        </div>
      </div>
    </div>
  );
  return createPortal(frame, document.body);
}
