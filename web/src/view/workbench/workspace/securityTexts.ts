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

export function securitySummaryText(settings: SecuritySettings, showSandbox: boolean): string {
  const parts = [APPROVAL_MODE_TEXTS[settings.approvalMode].name()];
  if (showSandbox) parts.push(SANDBOX_MODE_TEXTS[settings.sandbox.mode].name());
  return parts.join(' · ');
}

/** The inspection's settings when loaded, else the workspace's own, the document's defaults, the built-in ones. */
export function effectiveSecurity(
  inspected: SecuritySettings | undefined,
  own: SecuritySettings | undefined,
  defaults: SecuritySettings | undefined,
): SecuritySettings {
  return inspected ?? own ?? defaults ?? DEFAULT_SECURITY;
}

export const PANEL_MIN_WIDTH = 320;
const PANEL_MAX_WIDTH = 560;
const CHAT_MIN_WIDTH = 360;
const HANDLE_WIDTH = 4;
const FILE_VIEWER_WIDTH = 324;

/** The docked pane's largest width for a row (null while not measured) and its width for a preference. */
export function dockedPanelWidth(
  rowWidth: number | null,
  fileViewerShown: boolean,
  preference: number,
): { max: number; width: number } {
  const max =
    rowWidth === null
      ? PANEL_MAX_WIDTH
      : Math.min(
          PANEL_MAX_WIDTH,
          Math.max(
            PANEL_MIN_WIDTH,
            rowWidth - CHAT_MIN_WIDTH - HANDLE_WIDTH - (fileViewerShown ? FILE_VIEWER_WIDTH : 0),
          ),
        );
  const width = Math.min(Math.max(PANEL_MIN_WIDTH, Math.round(preference)), max);
  return { max, width };
}
