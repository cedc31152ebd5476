/** A small breathing dot that marks live remote control. */
export function PulseDot({ className = '' }: { className?: string }) {
  return (
    <span aria-hidden className={`relative inline-flex size-2 ${className}`}>
      <span className="absolute inline-flex size-full animate-ping rounded-full bg-[var(--qv-brand)] opacity-60" />
      <span className="relative inline-flex size-2 rounded-full bg-[var(--qv-brand)]" />
    </span>
  );
}
