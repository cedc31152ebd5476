/** The attachment being sent to another computer: its phase, the bytes confirmed so far, and a cancel. */
import { formatBytes } from '../../core/device/openHere';
import { useT } from '../ui/useT';
import type { UploadProgress } from './attachmentUpload';

export interface UploadState {
  name: string;
  progress: UploadProgress;
}

export function UploadProgressRow({ upload, onCancel }: { upload: UploadState; onCancel: () => void }) {
  const { t } = useT();
  const { phase, done, total } = upload.progress;
  const text =
    phase === 'waiting'
      ? t('shell:composer.upload.waiting')
      : phase === 'preparing'
        ? t('shell:composer.upload.preparing', { name: upload.name })
        : t('shell:composer.upload.uploading', {
            name: upload.name,
            done: formatBytes(done),
            total: formatBytes(total),
          });
  return (
    <div className="mb-1 flex items-center gap-2 text-xs" data-testid="composer-upload" data-phase={phase}>
      <span className="min-w-0 flex-1 truncate" data-testid="composer-upload-text">
        {text}
      </span>
      {phase === 'uploading' && total > 0 ? (
        <progress className="w-24" max={total} value={done} data-testid="composer-upload-bar" />
      ) : null}
      <button
        type="button"
        className="qv-btn qv-btn-ghost px-1.5"
        data-testid="composer-upload-cancel"
        onClick={onCancel}
      >
        {t('common:action.cancel')}
      </button>
    </div>
  );
}
