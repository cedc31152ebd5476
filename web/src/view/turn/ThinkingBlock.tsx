/** A thinking block: a header with its state or duration, the tail while streaming, the body on demand. */
import { ChevronRight } from 'lucide-react';
import { Fragment, memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useViewT } from '../i18n';

function strongPieces(text: string): ReactNode[] {
  return text
    .split(/(\*\*[^*\n]+\*\*)/g)
    .map((piece, i) =>
      /^\*\*[^*\n]+\*\*$/.test(piece) ? (
        <strong key={i}>{piece.slice(2, -2)}</strong>
      ) : (
        <Fragment key={i}>{piece}</Fragment>
      ),
    );
}

/** The last line, without emphasis markers, as the header's live tail. */
export function thinkingTail(text: string): string {
  const at = text.lastIndexOf('\n');
  return text
    .slice(at + 1)
    .trim()
    .replace(/\*\*/g, '');
}

/** Keeps the end of a tail that overflows: 40 % of what fits, leading punctuation dropped. */
export function clipTail(tail: string, visibleWidth: number, fullWidth: number): string {
  if (fullWidth <= visibleWidth || fullWidth <= 0) return tail;
  const fit = Math.floor((tail.length * visibleWidth) / fullWidth);
  const start = tail.length - Math.max(1, Math.floor(fit * 0.4));
  return `…${tail.slice(start).replace(/^[\s!-/:-@[-`{-~\u3000-\u303f\uff00-\uffef]+/u, '')}`;
}

function Tail({ text }: { text: string }) {
  const pieces = useRef<string[]>([]);
  const previous = useRef('');
  const box = useRef<HTMLSpanElement>(null);
  const [clipped, setClipped] = useState<string | null>(null);
  if (text !== previous.current) {
    if (previous.current && text.startsWith(previous.current))
      pieces.current = [...pieces.current, text.slice(previous.current.length)];
    else pieces.current = text ? [text] : [];
    previous.current = text;
  }
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !el.clientWidth) return setClipped(null);
    setClipped(el.scrollWidth > el.clientWidth ? clipTail(text, el.clientWidth, el.scrollWidth) : null);
  }, [text]);
  return (
    <span ref={box} className="qv-think-tail" data-testid="thinking-tail">
      {clipped ??
        pieces.current.map((piece, i) => (
          <span key={i} className={i ? 'sd-fade' : undefined}>
            {piece}
          </span>
        ))}
    </span>
  );
}

export const ThinkingBlock = memo(function ThinkingBlock({
  text,
  streaming,
  durationMs,
}: {
  text: string;
  streaming: boolean;
  durationMs?: number | undefined;
}) {
  const t = useViewT();
  const [open, setOpen] = useState(false);
  const [created, setCreated] = useState(false);
  const startedAt = useRef<number | null>(null);
  const [measured, setMeasured] = useState<number | undefined>(undefined);
  const body = useRef<HTMLDivElement>(null);
  if (streaming && startedAt.current === null) startedAt.current = Date.now();
  useEffect(() => {
    if (!streaming && startedAt.current !== null && measured === undefined) setMeasured(Date.now() - startedAt.current);
  }, [streaming, measured]);
  useEffect(() => {
    if (open && streaming && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [open, streaming, text]);
  if (!text && !streaming) return null;
  const duration = durationMs ?? measured;
  const label = streaming
    ? t('thinking.active')
    : duration === undefined
      ? t('thinking.finished')
      : t('thinking.took', { seconds: (duration / 1000).toFixed(1) });
  // The tail restarts with every line, so the fade pieces belong to the current line only.
  const lineKey = text.split('\n').length;
  return (
    <div className="qv-thinking" data-testid="thinking-block" data-streaming={streaming ? '' : undefined}>
      <button
        type="button"
        className={`qv-thinking-head${streaming ? ' qv-shimmer' : ''}`}
        aria-expanded={open}
        onClick={() => {
          setCreated(true);
          setOpen(!open);
        }}
      >
        <ChevronRight size={14} className={open ? 'qv-rot90' : ''} aria-hidden />
        <span>{label}</span>
        {streaming && !open ? <Tail key={lineKey} text={thinkingTail(text)} /> : null}
      </button>
      {created ? (
        <div
          ref={body}
          className="qv-thinking-body"
          data-testid="thinking-detail"
          hidden={!open}
          style={{ maxHeight: '20rem', overflow: 'auto', whiteSpace: 'pre-wrap' }}
        >
          {strongPieces(text)}
        </div>
      ) : null}
    </div>
  );
});
