/** The small dot that says a workspace's boards want a look. */
import type { BoardAttention } from './boardAttention';

const COLOUR: Record<BoardAttention, string> = {
  bad: 'var(--qv-danger, #d95f5f)',
  warn: 'var(--qv-warn, #d9b45f)',
  pending: 'var(--qv-brand)',
};

export function BoardAttentionDot({
  attention,
  className = '',
}: {
  attention: BoardAttention | null;
  className?: string;
}) {
  if (!attention) return null;
  return (
    <span
      aria-hidden
      data-testid="board-attention-dot"
      data-attention={attention}
      className={`inline-block size-1.5 shrink-0 rounded-full ${className}`}
      style={{ background: COLOUR[attention] }}
    />
  );
}
