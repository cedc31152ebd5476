/** The composer's approval-mode and thinking-level pickers. */
import { useState } from 'react';
import { APPROVAL_MODES, workspaceSecurity, type ApprovalMode } from '../../core/workspace/security';
import { toastError } from '../../core/toast';
import { type ModelChoice } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

/**
 * The approval mode of the conversation's workspace, saved on that workspace. "Full access"
 * lifts the sandbox with it, since nothing would ask before leaving it anyway.
 */
export function ApprovalModePicker({ workspaceId }: { workspaceId: string | undefined }) {
  const { t } = useT();
  const { workspaces } = useShellServices();
  const doc = useServiceValue(workspaces.subscribe, workspaces.doc);
  const [saving, setSaving] = useState(false);
  const id = workspaceId || doc.currentId;
  const workspace = doc.workspaces.find((w) => w.id === id);
  if (!workspace) return null;
  const security = workspaceSecurity(workspace as { security?: unknown }, doc.defaults);
  const mode = security.approvalMode;
  const choose = async (next: ApprovalMode) => {
    if (next === mode) return;
    setSaving(true);
    try {
      await workspaces.pinSecurity!(
        workspace.id,
        next === 'full'
          ? { approvalMode: next, sandbox: { ...security.sandbox, mode: 'full' } }
          : { approvalMode: next },
      );
    } catch (error) {
      toastError(t('shell:composer.approval.failed'), error, 'composer-approval');
    } finally {
      setSaving(false);
    }
  };
  return (
    <select
      data-testid="composer-approval"
      data-mode={mode}
      aria-label={t('shell:composer.approval.label')}
      title={t(`shell:composer.approval.${mode}.hint`)}
      className="qv-select max-w-40 truncate rounded-md bg-transparent px-1 py-0.5 text-xs"
      value={mode}
      disabled={saving}
      onChange={(event) => void choose(event.target.value as ApprovalMode)}
    >
      {APPROVAL_MODES.map((value) => (
        <option key={value} value={value} title={t(`shell:composer.approval.${value}.hint`)}>
          {t(`shell:composer.approval.${value}.short`)}
        </option>
      ))}
    </select>
  );
}

/** The thinking level of the picked model; shown only for models whose effort can be set. */
export function EffortPicker({
  choice,
  onChanged,
}: {
  choice: ModelChoice | null;
  /** Told after a change, with the model and the level now chosen. */
  onChanged?: (choice: ModelChoice) => void;
}) {
  const { t } = useT();
  const { models } = useShellServices();
  const options = useServiceValue(models.subscribe, () =>
    choice && models.effortOptions ? models.effortOptions(choice) : [],
  );
  const value = useServiceValue(models.subscribe, () => (choice && models.effort ? models.effort(choice) : ''));
  if (!choice || !models.setEffort || options.length === 0) return null;
  const known = value === '' || options.includes(value);
  return (
    <select
      data-testid="composer-effort"
      aria-label={t('shell:composer.effort.label')}
      className="qv-select max-w-32 truncate rounded-md bg-transparent px-1 py-0.5 text-xs"
      value={value}
      onChange={(event) => {
        models.setEffort!(choice, event.target.value);
        onChanged?.({ ...choice, effort: event.target.value });
      }}
    >
      <option value="">{t('shell:composer.effort.default')}</option>
      {!known && <option value={value}>{value}</option>}
      {options.map((level) => (
        <option key={level} value={level}>
          {t(`shell:composer.effort.${level}`, { defaultValue: level })}
        </option>
      ))}
    </select>
  );
}
