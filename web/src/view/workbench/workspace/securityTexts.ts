/** Texts of approval and sandbox modes, the effective security of a workspace, and the docked pane's width. */
import type { SecuritySettings } from '../../../agent/workspaces/workspaceRecords';
import { DEFAULT_SECURITY } from '../../../agent/workspaces/workspacesStore';
import type { ApprovalMode, SandboxMode } from '../../../core/workspace/security';
import { t } from '../../../core/i18n/i18n';
import { versionAtLeast } from '../../../remote/relay/version';

/** The executor version a controlled device needs for browsing, inspection and reordering directories. */
export const REMOTE_FEATURES_MIN_VERSION = '0.6.0';

export const executorIsStale = (version: string | null | undefined) =>
  !versionAtLeast(version, REMOTE_FEATURES_MIN_VERSION);

const text = (key: string) => () => t(`workspaces:security.${key}`);

export const APPROVAL_MODE_TEXTS: Record<
  ApprovalMode,
  { name: () => string; short: () => string; long: () => string; hint: (enforced: boolean) => string }
> = {
  ask: {
    name: text('approval.ask.name'),
    short: text('approval.ask.short'),
    long: text('approval.ask.long'),
    hint: text('approval.ask.hint'),
  },
  auto: {
    name: text('approval.auto.name'),
    short: text('approval.auto.short'),
    long: text('approval.auto.long'),
    hint: text('approval.auto.hint'),
  },
  full: {
    name: text('approval.full.name'),
    short: text('approval.full.short'),
    long: text('approval.full.long'),
    hint: (enforced) => t(`workspaces:security.approval.full.${enforced ? 'hint' : 'hintNoSandbox'}`),
  },
};

export const SANDBOX_MODE_TEXTS: Record<SandboxMode, { name: () => string; short: () => string; hint: () => string }> =
  {
    readOnly: {
      name: text('sandbox.readOnly.name'),
      short: text('sandbox.readOnly.short'),
      hint: text('sandbox.readOnly.hint'),
    },
    workspace: {
      name: text('sandbox.workspace.name'),
      short: text('sandbox.workspace.short'),
      hint: text('sandbox.workspace.hint'),
    },
    full: { name: text('sandbox.full.name'), short: text('sandbox.full.short'), hint: text('sandbox.full.hint') },
  };

/** The inspection's settings when loaded, else the workspace's own, the document's defaults, the built-in ones. */
export function effectiveSecurity(
  inspected: SecuritySettings | undefined,
  own: SecuritySettings | undefined,
  defaults: SecuritySettings | undefined,
): SecuritySettings {
  return inspected ?? own ?? defaults ?? DEFAULT_SECURITY;
}
