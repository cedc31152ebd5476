/**
 * The live browser view: polls its frame source with the sequence number of the frame it shows and
 * draws the newest JPEG. It floats over the chat; `variant="pane"` places it as a full pane.
 */
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { X } from 'lucide-react';
import type { BrowserFrame } from '../../core/browser/records';
import {
  browserLiveOpen,
  closeBrowserLive,
  subscribeBrowserLive,
  type LiveFrameSource,
} from '../../core/browser/liveView';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';

/** Over the chat, above the composer, at the right. */
const FLOATING: CSSProperties = {
  position: 'fixed',
  right: '1.5rem',
  bottom: '7rem',
  width: 'min(480px, 90vw)',
  zIndex: 40,
};

interface LiveState {
  frame: BrowserFrame | null;
  held: boolean;
  error: string | null;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Polls `source` every interval (twice that when slow), one poll at a time, keeping the last frame. */
function useLiveFrames(source: LiveFrameSource, slow: boolean): LiveState {
  const [state, setState] = useState<LiveState>({ frame: null, held: false, error: null });
  const seq = useRef<number | null>(null);
  // Another computer's browser numbers its frames on its own: its first frame is asked afresh.
  useEffect(() => {
    seq.current = null;
    setState({ frame: null, held: false, error: null });
  }, [source]);
  useEffect(() => {
    let live = true;
    let busy = false;
    const poll = async () => {
      if (busy) return;
      busy = true;
      try {
        const { frame, held } = await source.poll(seq.current);
        if (!live) return;
        if (frame) seq.current = frame.seq;
        setState((prev) => ({ frame: frame ?? prev.frame, held: held === true, error: null }));
      } catch (error) {
        if (live) setState((prev) => ({ ...prev, error: messageOf(error) }));
      } finally {
        busy = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), source.intervalMs * (slow ? 2 : 1));
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [source, slow]);
  return state;
}

export function BrowserLivePanel({
  source,
  onClose,
  variant = 'floating',
}: {
  source: LiveFrameSource;
  onClose: () => void;
  variant?: 'floating' | 'pane';
}) {
  const { t } = useT();
  const [slow, setSlow] = useState(false);
  const [frontError, setFrontError] = useState<string | null>(null);
  const { frame, held, error } = useLiveFrames(source, slow);
  const front = source.front;
  const floating = variant === 'floating';
  return (
    <section
      className={`qv-browser-live qv-sheet flex flex-col gap-2${floating ? '' : ' h-full'}`}
      data-testid="browser-live-panel"
      data-variant={variant}
      aria-label={t('shell:browserLive.title')}
      style={floating ? FLOATING : undefined}
    >
      <header className="flex items-center gap-2">
        <span className="text-sm font-medium">{t('shell:browserLive.title')}</span>
        {held ? (
          <span className="qv-warn text-xs" data-testid="browser-live-held">
            {t('shell:browserLive.held')}
          </span>
        ) : null}
        <span className="flex-1" />
        <label className="flex items-center gap-1 text-xs">
          <input
            type="checkbox"
            data-testid="browser-live-slow"
            checked={slow}
            onChange={(event) => setSlow(event.target.checked)}
          />
          {t('shell:browserLive.slow')}
        </label>
        {front && frame && !frame.headless ? (
          <button
            type="button"
            className="qv-button text-xs"
            data-testid="browser-live-front"
            title={t('shell:browserLive.frontHint')}
            onClick={() => {
              setFrontError(null);
              front(frame.tab).catch((e: unknown) => setFrontError(messageOf(e)));
            }}
          >
            {t('shell:browserLive.front')}
          </button>
        ) : null}
        <button
          type="button"
          className="qv-icon-button"
          data-testid="browser-live-close"
          aria-label={t('shell:browserLive.close')}
          title={t('shell:browserLive.close')}
          onClick={onClose}
        >
          <X size={14} aria-hidden />
        </button>
      </header>
      {frame ? (
        <img
          src={`data:image/jpeg;base64,${frame.data}`}
          alt={t('shell:browserLive.imageAlt')}
          data-testid="browser-live-image"
          data-seq={frame.seq}
          width={frame.width || undefined}
          height={frame.height || undefined}
          style={{ width: '100%', height: 'auto', display: 'block' }}
        />
      ) : (
        <p className="qv-muted text-sm" data-testid="browser-live-empty">
          {t('shell:browserLive.empty')}
        </p>
      )}
      {error || frontError ? (
        <p className="qv-danger text-xs" role="alert" data-testid="browser-live-error">
          {frontError ?? error}
        </p>
      ) : null}
    </section>
  );
}

/** The floating panel while the live view is open: this computer's browser, or the controlled one's. */
export function BrowserLiveHost() {
  const open = useSyncExternalStore(subscribeBrowserLive, browserLiveOpen, browserLiveOpen);
  if (!open) return null;
  return <BrowserLiveFloating />;
}

function BrowserLiveFloating() {
  const { t } = useT();
  // The active computer's browser: switching computers while the panel is open shows the new one's.
  const source = useActiveComputer().browser.live;
  if (!source) {
    return (
      <section
        className="qv-browser-live qv-sheet flex items-center gap-2"
        data-testid="browser-live-panel"
        data-variant="floating"
        style={FLOATING}
      >
        <p className="qv-muted flex-1 text-sm" data-testid="browser-live-unavailable">
          {t('shell:browserLive.remoteUnavailable')}
        </p>
        <button
          type="button"
          className="qv-icon-button"
          data-testid="browser-live-close"
          aria-label={t('shell:browserLive.close')}
          onClick={closeBrowserLive}
        >
          <X size={14} aria-hidden />
        </button>
      </section>
    );
  }
  return <BrowserLivePanel source={source} onClose={closeBrowserLive} />;
}
