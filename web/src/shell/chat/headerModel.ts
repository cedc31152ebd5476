/** What the chat headers show, decided apart from their markup. */
import type { MenuEntry } from '../ui/Menu';

export type ChatHeaderKind = 'codexPhone' | 'phone' | 'desktop';

/**
 * The header of the chat page: the codex layout's own head on a phone, the phone header on a
 * phone outside column mode, and the desktop header everywhere else.
 */
export function chatHeaderKind(input: { phone: boolean; codexLayout: boolean; column: boolean }): ChatHeaderKind {
  if (input.phone && input.codexLayout) return 'codexPhone';
  if (input.phone && !input.column) return 'phone';
  return 'desktop';
}

/** The "Changes" menu row's counts: "+added −removed" once the conversation changed files. */
export function changesCounts(changed: readonly { adds: number; dels: number }[]): string {
  if (changed.length === 0) return '';
  let adds = 0;
  let dels = 0;
  for (const file of changed) {
    adds += file.adds;
    dels += file.dels;
  }
  return `+${adds} −${dels}`;
}

export interface OrganizeMenuInput {
  t: (key: string, params?: Record<string, unknown>) => string;
  pinned: boolean;
  favorite: boolean;
  archived: boolean;
  /** "Move to" is offered only while another workspace can take the conversation. */
  canMove: boolean;
  /** The codex head styles the archive row as dangerous and says "Favorite" rather than "Favorite session". */
  style: 'phone' | 'codexPhone';
  onPin(): void;
  onFavorite(): void;
  onRename(): void;
  onMove(): void;
  onTag(): void;
  onArchive(): void;
}

/** The organising rows at the top of a phone header's menu. */
export function organizeMenuEntries(input: OrganizeMenuInput): MenuEntry[] {
  const { t } = input;
  const favoriteLabel = input.favorite
    ? t('shell:session.unfavorite')
    : t(input.style === 'phone' ? 'shell:chatHeader.favoriteSession' : 'shell:session.favorite');
  return [
    {
      label: t(input.pinned ? 'shell:session.unpin' : 'shell:session.pin'),
      testId: 'header-pin',
      onSelect: input.onPin,
    },
    { label: favoriteLabel, testId: 'header-favorite', onSelect: input.onFavorite },
    { label: t('shell:session.rename'), testId: 'header-rename', onSelect: input.onRename },
    ...(input.canMove ? [{ label: t('shell:session.moveTo'), testId: 'header-move', onSelect: input.onMove }] : []),
    { label: t('shell:chatHeader.tag'), testId: 'header-tag', onSelect: input.onTag },
    {
      label: t(input.archived ? 'shell:session.restore' : 'shell:session.archive'),
      testId: 'header-archive',
      ...(input.style === 'codexPhone' ? { danger: true } : {}),
      onSelect: input.onArchive,
    },
  ];
}

/** The sharing and removal rows at the end of every header's menu. */
export function shareMenuEntries(input: {
  t: (key: string, params?: Record<string, unknown>) => string;
  /** The codex head sets "Delete session" apart with its own separator. */
  separateDelete: boolean;
  onShare(): void;
  onExport(format: 'markdown' | 'json'): void;
  onDelete(): void;
}): MenuEntry[] {
  const { t } = input;
  return [
    { label: t('share:menu.shareConversation'), testId: 'header-share', onSelect: input.onShare },
    {
      label: t('shell:header.exportMarkdown'),
      testId: 'header-export-markdown',
      onSelect: () => input.onExport('markdown'),
    },
    { label: t('shell:header.exportJson'), testId: 'header-export-json', onSelect: () => input.onExport('json') },
    ...(input.separateDelete ? [{ kind: 'separator' as const }] : []),
    { label: t('shell:header.delete'), danger: true, testId: 'header-delete', onSelect: input.onDelete },
  ];
}

/** The device segment of the codex phone head's subtitle, in remote mode. */
export function deviceSegment(
  t: (key: string, params?: Record<string, unknown>) => string,
  device: { name: string; online: boolean },
): { label: string; text: string; offline: boolean } {
  if (!device.online)
    return {
      label: t('shell:chatHeader.deviceOffline', { name: device.name }),
      text: t('shell:chatHeader.offline'),
      offline: true,
    };
  const label = t('shell:chatHeader.controlling', { name: device.name });
  return { label, text: device.name, offline: false };
}
