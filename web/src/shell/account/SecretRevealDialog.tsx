/** Shows a newly created secret once, with a copy button; closing the dialog drops the value. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { secretReveals, type SecretReveals } from '../../agent/secretReveals';
import { copyText } from '../ui/copyText';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';

export function SecretRevealDialog({ reveals = secretReveals }: { reveals?: SecretReveals }) {
  const { t } = useT();
  useEffect(() => reveals.attachViewer(), [reveals]);
  const current = useSyncExternalStore(
    (listener) => reveals.subscribe(listener),
    () => reveals.current(),
  );
  const [copied, setCopied] = useState<number | undefined>();
  if (!current) return null;
  const close = () => reveals.dismiss(current.id);
  return (
    <Modal title={current.title} onClose={close} testId="secret-reveal" role="alertdialog">
      <p className="mb-2 text-sm text-[var(--qv-muted)]">{t('tools:apiKeyCreated.intro')}</p>
      <code
        className="mb-4 block select-all break-all rounded border border-[var(--qv-border)] p-2 text-xs"
        data-testid="secret-reveal-value"
      >
        {current.value}
      </code>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="secret-reveal-copy"
          onClick={() => void copyText(current.value).then((ok) => ok && setCopied(current.id))}
        >
          {copied === current.id ? t('tools:apiKeyCreated.copied') : t('tools:apiKeyCreated.copy')}
        </button>
        <button type="button" className="qv-btn qv-btn-brand" data-testid="secret-reveal-close" onClick={close}>
          {t('tools:apiKeyCreated.close')}
        </button>
      </div>
    </Modal>
  );
}
