import { Dialog } from 'radix-ui';
import { useState } from 'react';
import { useViewT } from '../i18n';

/** The step record a computer_use call carries in `meta.guiStep`. */
export interface GuiStepRecord {
  app: string;
  action: string;
  target?: string;
  effect?: 'confirmed' | 'unverifiable' | 'suspected_noop';
}

const EFFECT_CLASS: Record<NonNullable<GuiStepRecord['effect']>, string> = {
  confirmed: 'qv-ok',
  unverifiable: 'qv-muted',
  suspected_noop: 'qv-warn',
};

export function guiStepOf(meta: Record<string, unknown> | undefined): GuiStepRecord | null {
  const step = meta?.guiStep as Partial<GuiStepRecord> | undefined;
  if (!step || typeof step !== 'object' || typeof step.app !== 'string' || typeof step.action !== 'string') return null;
  return step as GuiStepRecord;
}

/** One desktop action under its tool card: a thumbnail of the window, what was done, and its effect. */
export function GuiStep({ step, thumb }: { step: GuiStepRecord; thumb?: string | undefined }) {
  const t = useViewT();
  const [open, setOpen] = useState(false);
  const title = `${step.app} · ${step.action}`;
  const effect = step.effect && step.effect in EFFECT_CLASS ? step.effect : undefined;
  return (
    <div className="qv-gui-step flex items-center gap-2" data-testid="gui-step">
      {thumb ? (
        <button
          type="button"
          className="qv-gui-step-thumb"
          aria-label={t('guiStep.viewLarger')}
          title={t('guiStep.viewLarger')}
          data-testid="gui-step-thumb"
          onClick={() => setOpen(true)}
        >
          <img src={thumb} alt="" style={{ maxHeight: '3rem', maxWidth: '5rem' }} />
        </button>
      ) : null}
      <span className="qv-mono">
        {title}
        {step.target ? ` ${step.target}` : ''}
      </span>
      {effect ? (
        <span className={EFFECT_CLASS[effect]} data-testid="gui-step-effect">
          {t(`guiStep.effect.${effect}`)}
        </span>
      ) : null}
      {thumb ? (
        <Dialog.Root open={open} onOpenChange={setOpen}>
          <Dialog.Portal>
            <Dialog.Overlay className="qv-sheet-overlay" />
            <Dialog.Content className="qv-sheet qv-gui-step-viewer" data-testid="gui-step-viewer">
              <Dialog.Title className="qv-sheet-title">{title}</Dialog.Title>
              <Dialog.Description className="sr-only">{t('guiStep.viewLarger')}</Dialog.Description>
              <img src={thumb} alt={title} style={{ maxWidth: '100%' }} />
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      ) : null}
    </div>
  );
}
