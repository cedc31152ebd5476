import { Dialog } from 'radix-ui';
import { useEffect, useState } from 'react';
import type { ComputerBridge } from '../../core/bridge/bridge';
import type { BrowserStep } from '../../core/browser/records';
import { openBrowserLive } from '../../core/browser/liveView';
import type { ToolCallEntry } from '../../agent/turn';
import { useViewT } from '../i18n';
import { useComputerBridge } from '../services/ServicesProvider';

/** One browser step of a turn, as the viewer steps through them. */
export interface BrowserStepEntry {
  id: string;
  step: BrowserStep;
  thumb: string;
  label: string;
}

const PLAY_EVERY_MS = 1400;

export function browserStepOf(meta: Record<string, unknown> | undefined): BrowserStep | null {
  const step = meta?.browserStep as Partial<BrowserStep> | undefined;
  if (!step || typeof step !== 'object' || typeof step.url !== 'string') return null;
  return step as BrowserStep;
}

/** Every browser_use call of the turn with a step record and a thumbnail, in order. */
export function browserStepList(tools: readonly ToolCallEntry[]): BrowserStepEntry[] {
  const out: BrowserStepEntry[] = [];
  for (const tool of tools) {
    if (tool.name !== 'browser_use') continue;
    const step = browserStepOf(tool.meta);
    const thumb = tool.meta?.browserThumb;
    if (!step || typeof thumb !== 'string') continue;
    out.push({ id: tool.id, step, thumb, label: stepLabel(tool.args) });
  }
  return out;
}

function stepLabel(args: Record<string, unknown> | undefined): string {
  const action = typeof args?.action === 'string' ? args.action : 'snapshot';
  const extra = [args?.ref, args?.url, args?.recipe].find((v) => typeof v === 'string' && v !== '');
  return extra ? `${action} ${String(extra)}` : action;
}

/** Host, then the path unless it is "/", then "?…" when there is a query. */
export function shortUrl(url: string): string {
  try {
    const u = new URL(url);
    return `${u.host}${u.pathname === '/' ? '' : u.pathname}${u.search ? '?…' : ''}`;
  } catch {
    return url;
  }
}

/** Where the click landed, in percent of the picture, or nothing without a usable viewport. */
export function clickMarker(step: BrowserStep): { left: string; top: string } | null {
  const [x, y] = step.point ?? [];
  const [w, h] = step.viewport ?? [];
  if (x === undefined || y === undefined || !w || !h || w <= 0 || h <= 0) return null;
  return { left: `${(x / w) * 100}%`, top: `${(y / h) * 100}%` };
}

function StepPicture({ step, src, hd }: { step: BrowserStep; src: string; hd?: boolean }) {
  const marker = clickMarker(step);
  return (
    <div className="qv-browser-step-picture" style={{ position: 'relative', display: 'inline-block' }}>
      <img
        src={src}
        alt=""
        style={{ maxWidth: '100%', display: 'block' }}
        {...(hd !== undefined ? { 'data-testid': 'browser-step-image', ...(hd ? { 'data-hd': '' } : {}) } : {})}
      />
      {marker ? (
        <span
          className="qv-browser-step-marker"
          data-testid="browser-step-marker"
          style={{
            position: 'absolute',
            ...marker,
            width: 12,
            height: 12,
            marginLeft: -6,
            marginTop: -6,
            borderRadius: 9999,
            border: '2px solid #ff7f27',
            pointerEvents: 'none',
          }}
        />
      ) : null}
    </div>
  );
}

/** One browser action under its tool card: the thumbnail, where the page went and what changed. */
export function BrowserStepRow({
  step,
  thumb,
  steps,
  id,
}: {
  step: BrowserStep;
  thumb?: string | undefined;
  steps: BrowserStepEntry[];
  id: string;
}) {
  const t = useViewT();
  const [open, setOpen] = useState(false);
  const moved = step.urlBefore && step.url && step.urlBefore !== step.url;
  const first = moved ? `${shortUrl(step.urlBefore)} → ${shortUrl(step.url)}` : step.title || shortUrl(step.url);
  const changed = step.added > 0 || step.removed > 0;
  const list = steps.length ? steps : thumb ? [{ id, step, thumb, label: '' }] : [];
  const start = Math.max(
    0,
    list.findIndex((entry) => entry.id === id),
  );
  return (
    <div className="qv-browser-step flex items-center gap-2" data-testid="browser-step">
      {thumb ? (
        <button
          type="button"
          className="qv-browser-step-thumb"
          aria-label={t('browserStep.viewLarger')}
          title={t('browserStep.viewLarger')}
          onClick={() => setOpen(true)}
        >
          <img src={thumb} alt="" style={{ maxHeight: '3rem', maxWidth: '5rem' }} />
        </button>
      ) : null}
      <div className="min-w-0">
        <div className="qv-mono truncate" data-testid="browser-step-address">
          {first}
        </div>
        <div className="text-xs">
          <span className="qv-muted">
            {changed
              ? t('browserStep.changes', { added: step.added, removed: step.removed })
              : t('browserStep.noChange')}
          </span>
          {step.newTabs > 0 ? <span> · {t('browserStep.newTabs', { count: step.newTabs })}</span> : null}
          {step.errors > 0 ? (
            <span className="qv-danger"> · {t('browserStep.errors', { count: step.errors })}</span>
          ) : null}
          {step.failedRequests > 0 ? (
            <span className="qv-warn"> · {t('browserStep.failedRequests', { count: step.failedRequests })}</span>
          ) : null}
        </div>
      </div>
      {open && list.length ? <BrowserStepViewer steps={list} start={start} onClose={() => setOpen(false)} /> : null}
    </div>
  );
}

/** The browser tool card's way to the live view of the browser. */
export function LiveViewButton() {
  const t = useViewT();
  return (
    <button type="button" className="qv-link-button text-xs" data-testid="browser-live-open" onClick={openBrowserLive}>
      {t('browserStep.liveView')}
    </button>
  );
}

// The turn that took the shot ran on the computer whose conversation this is: the active one.
async function readShot(bridge: ComputerBridge, path: string): Promise<Uint8Array> {
  const raw = await bridge.call<string | ArrayLike<number>>('workspace_read_bytes', { path });
  if (typeof raw === 'string') return Uint8Array.from(atob(raw), (c) => c.charCodeAt(0));
  return new Uint8Array(Array.from(raw));
}

/** The full picture of a step (its stored shot when there is one), as an object URL it releases. */
function useShot(shot: string | undefined): string | null {
  const bridge = useComputerBridge();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!shot) return;
    let made: string | null = null;
    let live = true;
    readShot(bridge, shot).then(
      (bytes) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/jpeg' }));
        setUrl(made);
      },
      () => undefined,
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [bridge, shot]);
  return url;
}

/** The steps of a turn, large, with previous / next and a player. */
export function BrowserStepViewer({
  steps,
  start,
  onClose,
}: {
  steps: BrowserStepEntry[];
  start: number;
  onClose: () => void;
}) {
  const t = useViewT();
  const [index, setIndex] = useState(Math.min(Math.max(0, start), steps.length - 1));
  const [playing, setPlaying] = useState(false);
  const entry = steps[index]!;
  const full = useShot(entry.step.shot);
  useEffect(() => {
    if (!playing) return;
    const timer = setInterval(() => {
      setIndex((i) => {
        if (i >= steps.length - 1) {
          setPlaying(false);
          return i;
        }
        const next = i + 1;
        if (next >= steps.length - 1) setPlaying(false);
        return next;
      });
    }, PLAY_EVERY_MS);
    return () => clearInterval(timer);
  }, [playing, steps.length]);
  const play = () => {
    if (playing) return setPlaying(false);
    if (index >= steps.length - 1) setIndex(0);
    setPlaying(true);
  };
  const title = `${entry.label} ${entry.step.title || shortUrl(entry.step.url)}`.trim();
  return (
    <Dialog.Root open onOpenChange={(open) => (open ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="qv-sheet-overlay" />
        <Dialog.Content className="qv-sheet qv-browser-step-viewer" data-testid="browser-step-viewer">
          <Dialog.Title className="qv-sheet-title" data-testid="browser-step-viewer-title">
            {title}
          </Dialog.Title>
          <Dialog.Description className="sr-only">{t('browserStep.viewLarger')}</Dialog.Description>
          <StepPicture step={entry.step} src={full ?? entry.thumb} hd={!!full} />
          {steps.length > 1 ? (
            <div className="flex items-center gap-2">
              <button type="button" disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
                {t('browserStep.previous')}
              </button>
              <button type="button" data-testid="browser-step-play" onClick={play}>
                {playing ? t('browserStep.pause') : t('browserStep.play')}
              </button>
              <button
                type="button"
                disabled={index >= steps.length - 1}
                onClick={() => setIndex((i) => Math.min(steps.length - 1, i + 1))}
              >
                {t('browserStep.next')}
              </button>
              <span className="qv-muted" data-testid="browser-step-position">
                {t('browserStep.position', { index: index + 1, total: steps.length })}
              </span>
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
