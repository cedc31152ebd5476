/** What this installation can do, as the native side reports it. */
export interface PlatformCapabilities {
  os: string;
  family: string;
  canRunPython: boolean;
  canRunShell: boolean;
  shellSandboxEnforced: boolean;
  canSnapshotProcesses: boolean;
  canRunBackgroundTasks: boolean;
  canPickWorkspaceDir: boolean;
  canRevealInFileManager: boolean;
  hasTray: boolean;
  canAttachFiles: boolean;
  hasDisplay: boolean;
  canPickFilePaths: boolean;
}

export const WEB_CAPABILITIES: Readonly<PlatformCapabilities> = Object.freeze({
  os: 'web',
  family: 'web',
  canRunPython: false,
  canRunShell: false,
  shellSandboxEnforced: false,
  canSnapshotProcesses: false,
  canRunBackgroundTasks: false,
  canPickWorkspaceDir: false,
  canRevealInFileManager: false,
  hasTray: false,
  canAttachFiles: false,
  hasDisplay: false,
  canPickFilePaths: false,
});

/** The native side emits this when the machine changed (a tray host came or went). */
export const CAPABILITIES_CHANGED_EVENT = 'platform-capabilities-changed';
