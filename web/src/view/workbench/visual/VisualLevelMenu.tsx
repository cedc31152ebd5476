/** The visualization level chip and its menu (a bottom sheet on phones). */
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';
import { toastError } from '../../../core/toast';
import { VISUAL_LEVELS, type VisualLevelChoice } from '../../../core/settings/visualLevel';
import { Menu, type MenuEntry } from '../../ui/Menu';
import { useServices } from '../../services/ServicesProvider';
import type { VisualLevelControl } from './levelControl';
import { useVisualLevel } from './useVisualLevel';

export function chooseVisualLevel(
  control: VisualLevelControl,
  level: VisualLevelChoice,
  failedText: (error: string) => string,
): void {
  control
    .choose(level)
    .catch((error: unknown) =>
      toastError(failedText(error instanceof Error ? error.message : String(error)), error, 'visual-level'),
    );
}

export function VisualLevelMenu({ phone = false }: { phone?: boolean }) {
  const { t } = useTranslation('visual', { i18n });
  const level = useVisualLevel();
  const control = useServices().visualLevelChoice;
  const [sheet, setSheet] = useState(false);
  const choose = (next: VisualLevelChoice) => {
    setSheet(false);
    chooseVisualLevel(control, next, (error) => t('level.failed', { error }));
  };
  const chip = <span className="qv-chip text-xs">{t(`level.${level}`)}</span>;
  if (phone)
    return (
      <>
        <button type="button" className="qv-link-button" data-testid="visual-page-level" onClick={() => setSheet(true)}>
          {chip}
        </button>
        {sheet ? (
          <div
            className="fixed inset-x-0 bottom-0 z-50 rounded-t-xl border-t border-[var(--qv-border)] bg-[var(--qv-surface)] p-3 shadow-xl"
            role="dialog"
            aria-label={t('level.title')}
            data-testid="visual-level-sheet"
          >
            <div className="mb-2 text-sm font-medium">{t('level.title')}</div>
            {VISUAL_LEVELS.map((l) => (
              <button
                key={l}
                type="button"
                className="flex w-full flex-col items-start rounded-md px-2 py-1.5 text-left hover:bg-[var(--qv-hover)]"
                data-testid={`visual-level-${l}`}
                aria-checked={l === level}
                role="menuitemradio"
                onClick={() => choose(l)}
              >
                <span className="text-sm">
                  {l === level ? '✓ ' : ''}
                  {t(`level.${l}`)}
                </span>
                <span className="text-xs text-[var(--qv-muted)]">{t(`level.hint.${l}`)}</span>
              </button>
            ))}
          </div>
        ) : null}
      </>
    );
  const entries: MenuEntry[] = [
    { kind: 'label', label: t('level.title') },
    ...VISUAL_LEVELS.map((l): MenuEntry => ({
      label: `${t(`level.${l}`)} — ${t(`level.hint.${l}`)}`,
      checked: l === level,
      testId: `visual-level-${l}`,
      onSelect: () => choose(l),
    })),
  ];
  return <Menu label={t('level.title')} testId="visual-page-level" trigger={chip} entries={entries} />;
}
