/** The small mark of the tool a conversation was imported from. */
import { SOURCE_LABELS } from '../../migration/importService';
import type { MigrationSourceKind } from '../../migration/types';

const MARKS: Record<MigrationSourceKind, { text: string; color: string }> = {
  codex: { text: 'Cx', color: '#10a37f' },
  'claude-code': { text: 'CC', color: '#d97757' },
  cursor: { text: 'Cu', color: '#4b5563' },
  workbuddy: { text: 'WB', color: '#2563eb' },
  zcode: { text: 'Z', color: '#7c3aed' },
};

export function isMigrationOrigin(origin: string | undefined): origin is MigrationSourceKind {
  return origin !== undefined && origin in MARKS;
}

export function OriginBadge({
  origin,
  size = 14,
  title,
}: {
  origin: MigrationSourceKind;
  size?: number;
  title?: string;
}) {
  const mark = MARKS[origin];
  return (
    <span
      role="img"
      aria-label={title ?? SOURCE_LABELS[origin]}
      title={title}
      className="inline-flex shrink-0 items-center justify-center rounded font-semibold text-white"
      style={{ width: size, height: size, fontSize: Math.max(7, Math.round(size * 0.5)), background: mark.color }}
    >
      {mark.text}
    </span>
  );
}
