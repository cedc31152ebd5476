/**
 * Picks a folder on the computer this page controls: places, a path field, the listing of one
 * folder at a time, and a confirm button that settles the folder listed. Everything it shows of
 * that computer goes through `acceptListing` first.
 */
import { AlertTriangle, ArrowUp, Folder, HardDrive, Home, Lock } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { isBrowseUnsupported } from '../../../core/bridge/bridge';
import type { PickerTexts } from '../../../core/workspace/actions';
import {
  acceptListing,
  breadcrumbs,
  BROWSE_MAX_ENTRIES,
  checkChoice,
  lastSegment,
  pickerPlaces,
  type FolderListing,
} from './remoteFolderListing';
import { REMOTE_FEATURES_MIN_VERSION } from './securityTexts';
import { useWorkspacesT } from './workspaceT';
import './workspacePanel.css';

export type BrowseFolders = (path: string, showHidden: boolean, maxEntries: number) => Promise<unknown>;

export interface RemoteFolderPickerProps {
  open: boolean;
  request: PickerTexts | null;
  onSettle: (path: string | null) => void;
  /** `fs_browse_dirs` on the controlled computer. */
  browse: BrowseFolders;
  /** The controlled computer, named in the title and in the "too old" view. */
  device: { name: string; version?: string | null } | null;
  /** Roots of every workspace there; their parents are offered as places. */
  roots: readonly string[];
  phone?: boolean;
}

interface BrowseState {
  listing: FolderListing | null;
  loading: boolean;
  error: string | null;
  tooOld: boolean;
}

const EMPTY: BrowseState = { listing: null, loading: false, error: null, tooOld: false };

const messageOf = (error: unknown) =>
  (error instanceof Error ? error.message : typeof error === 'string' ? error : '').trim() || String(error);

export function RemoteFolderPicker({ open, request, onSettle, browse, device, roots, phone }: RemoteFolderPickerProps) {
  const t = useWorkspacesT();
  const [state, setState] = useState<BrowseState>(EMPTY);
  const [showHidden, setShowHidden] = useState(false);
  const [field, setField] = useState('');
  // Only the answer of the latest browse is shown.
  const generation = useRef(0);

  const go = useCallback(
    async (path: string, hidden: boolean, orDefault = false): Promise<void> => {
      generation.current += 1;
      const mine = generation.current;
      setState((s) => ({ ...s, loading: true, error: null }));
      const read = async (at: string) => acceptListing(await browse(at, hidden, BROWSE_MAX_ENTRIES));
      try {
        let listing;
        try {
          listing = await read(path);
        } catch (error) {
          // A start folder that is gone there (a moved or deleted directory) opens the default instead.
          if (!orDefault || !path || isBrowseUnsupported(error) || mine !== generation.current) throw error;
          listing = await read('');
        }
        if (mine !== generation.current) return;
        setState({ listing, loading: false, error: null, tooOld: false });
        setField(listing.path);
      } catch (error) {
        if (mine !== generation.current) return;
        if (isBrowseUnsupported(error)) setState({ ...EMPTY, tooOld: true });
        else setState((s) => ({ ...s, loading: false, error: messageOf(error) }));
      }
    },
    [browse],
  );

  const initialPath = request?.initialPath ?? '';
  useEffect(() => {
    if (!open) {
      generation.current += 1;
      setState(EMPTY);
      setShowHidden(false);
      setField('');
      return;
    }
    void go(initialPath, false, true);
  }, [open, initialPath, go]);

  if (!open || !request) return null;

  const listing = state.listing;
  const current = listing?.path ?? null;
  const check = checkChoice(current, listing?.home ?? null);
  const title = [request.title || t('picker.title'), device?.name].filter(Boolean).join(' · ');
  const label = request.confirmLabel || t('picker.confirm');
  const places = pickerPlaces(listing, roots);

  const body = state.tooOld ? (
    <div className="qv-rfp-old">
      <p>{t('picker.tooOldTitle')}</p>
      <p className="qv-muted">
        {device?.name
          ? t('picker.tooOldDevice', {
              device: device.name,
              version: device.version || '?',
              minVersion: REMOTE_FEATURES_MIN_VERSION,
            })
          : t('picker.tooOldPlain', { version: device?.version || '?', minVersion: REMOTE_FEATURES_MIN_VERSION })}
      </p>
      <div className="qv-ws-actions">
        <button type="button" className="qv-ws-primary" onClick={() => onSettle(null)}>
          {t('picker.gotIt')}
        </button>
      </div>
    </div>
  ) : (
    <>
      {request.hint ? <p className="qv-muted">{request.hint}</p> : null}
      <form
        className="qv-rfp-path"
        onSubmit={(event) => {
          event.preventDefault();
          const typed = field.trim();
          if (typed) void go(typed, showHidden);
        }}
      >
        <input
          aria-label={t('picker.pathField')}
          placeholder={t('picker.pathField')}
          value={field}
          onChange={(event) => setField(event.target.value)}
        />
        <button type="submit" disabled={!field.trim()}>
          {t('picker.go')}
        </button>
      </form>
      <div className="qv-rfp-main">
        <nav aria-label={t('picker.places')} className="qv-rfp-places">
          {places.map((place) => (
            <button key={place.path} type="button" title={place.path} onClick={() => void go(place.path, showHidden)}>
              {place.kind === 'home' ? (
                <Home size={13} aria-hidden />
              ) : place.kind === 'volume' ? (
                <HardDrive size={13} aria-hidden />
              ) : (
                <Folder size={13} aria-hidden />
              )}
              <span>{place.kind === 'home' ? t('picker.home') : lastSegment(place.path)}</span>
            </button>
          ))}
        </nav>
        <div className="qv-rfp-listing">
          <div className="qv-rfp-head">
            <button
              type="button"
              className="qv-ws-icon"
              aria-label={t('picker.up')}
              title={t('picker.up')}
              disabled={!listing?.parent || state.loading}
              onClick={() => listing?.parent && void go(listing.parent, showHidden)}
            >
              <ArrowUp size={13} aria-hidden />
            </button>
            <ol className="qv-rfp-crumbs">
              {current
                ? breadcrumbs(current).map((crumb, index, all) => (
                    <li key={crumb.path}>
                      <button
                        type="button"
                        aria-current={index === all.length - 1 ? 'location' : undefined}
                        onClick={() => void go(crumb.path, showHidden)}
                      >
                        {crumb.label}
                      </button>
                    </li>
                  ))
                : null}
            </ol>
            <button
              type="button"
              className="qv-ws-link"
              onClick={() => {
                const next = !showHidden;
                setShowHidden(next);
                if (current) void go(current, next);
              }}
            >
              {t(showHidden ? 'picker.hideHidden' : 'picker.showHidden')}
            </button>
          </div>
          {state.error ? (
            <p className="qv-ws-danger" role="alert">
              {state.error}
            </p>
          ) : !listing ? (
            <span className="qv-spinner" role="status" aria-label={t('picker.loading')} />
          ) : listing.entries.length === 0 ? (
            <p className="qv-muted">{t('picker.empty')}</p>
          ) : (
            <ul className="qv-rfp-entries" aria-label={current ?? undefined} data-testid="remote-folder-entries">
              {listing.entries.map((entry) => (
                <li key={entry.path}>
                  <button
                    type="button"
                    disabled={!entry.readable}
                    data-hidden={entry.hidden || undefined}
                    title={entry.readable ? entry.path : t('picker.unreadable')}
                    onClick={() => void go(entry.path, showHidden)}
                  >
                    {entry.readable ? (
                      <Folder size={13} aria-hidden />
                    ) : (
                      <Lock size={13} aria-label={t('picker.unreadable')} />
                    )}
                    <span>{entry.name}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {listing?.truncated ? (
            <p className="qv-muted">{t('picker.truncated', { count: listing.entries.length })}</p>
          ) : null}
        </div>
      </div>
      {check.unsafe ? (
        <div className="qv-ws-problems" role="alert">
          <AlertTriangle size={13} aria-hidden />
          <p>
            {t('picker.unsafe', {
              reason: t(`paths.unsafe.${check.unsafe.code}`, { path: check.unsafe.path }),
            })}
          </p>
          <p>{t('picker.localOnly')}</p>
        </div>
      ) : null}
      <div className="qv-ws-actions">
        <button type="button" onClick={() => onSettle(null)}>
          {t('picker.cancel')}
        </button>
        <button
          type="button"
          className={check.unsafe ? 'qv-ws-primary qv-ws-confirm-danger' : 'qv-ws-primary'}
          data-danger={check.unsafe ? true : undefined}
          disabled={!current || state.loading || check.blocked}
          title={current ?? undefined}
          onClick={() => current && !check.blocked && onSettle(current)}
        >
          {t('picker.confirmName', { label, name: current ? lastSegment(current) : '' })}
        </button>
      </div>
    </>
  );

  return createPortal(
    <div className="qv-rfp-backdrop" onMouseDown={() => onSettle(null)}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="remote-folder-picker"
        className={phone ? 'qv-rfp qv-rfp-sheet' : 'qv-rfp'}
        onMouseDown={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key === 'Escape') onSettle(null);
        }}
      >
        <h2 className="qv-ws-confirm-title">{title}</h2>
        {body}
      </div>
    </div>,
    document.body,
  );
}
