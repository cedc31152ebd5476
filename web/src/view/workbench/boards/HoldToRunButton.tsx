/**
 * Confirms a dangerous run on a phone by holding: the fill reaches full width after a second of
 * holding; letting go, cancelling or leaving before that resets it and runs nothing.
 */
import { useEffect, useRef, useState } from 'react';

export const HOLD_MS = 1000;

export function HoldToRunButton({
  label,
  hint,
  busy,
  onConfirm,
}: {
  label: string;
  hint: string;
  busy: boolean;
  onConfirm(): void;
}) {
  const [holding, setHolding] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reset = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setHolding(false);
  };
  useEffect(() => reset, []);
  const start = () => {
    if (busy || timer.current) return;
    setHolding(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setHolding(false);
      if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') navigator.vibrate(12);
      onConfirm();
    }, HOLD_MS);
  };
  return (
    <button
      type="button"
      className="qv-btn qv-btn-danger relative w-full overflow-hidden"
      title={hint}
      aria-description={hint}
      data-testid="board-hold-to-run"
      data-holding={holding ? '' : undefined}
      disabled={busy}
      onPointerDown={start}
      onPointerUp={reset}
      onPointerLeave={reset}
      onPointerCancel={reset}
      onContextMenu={(event) => event.preventDefault()}
    >
      <span
        aria-hidden
        className="absolute inset-y-0 left-0 bg-white/25"
        style={{ width: holding ? '100%' : '0%', transition: holding ? `width ${HOLD_MS}ms linear` : 'none' }}
      />
      <span className="relative">{busy ? <span className="qv-spinner inline-block h-3 w-3" /> : label}</span>
    </button>
  );
}
