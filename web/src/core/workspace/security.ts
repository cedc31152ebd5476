export type ApprovalMode = 'ask' | 'auto' | 'full';
export type SandboxMode = 'readOnly' | 'workspace' | 'full';

export const APPROVAL_MODES: readonly ApprovalMode[] = ['ask', 'auto', 'full'];

export interface SandboxOptions {
  mode: SandboxMode;
  readScope: 'all' | 'workspaceAndSystem';
  extraWritable: string[];
  extraDeny: string[];
}

export interface WorkspaceSecurity {
  approvalMode: ApprovalMode;
  sandbox: SandboxOptions;
}

export function defaultSecurity(): WorkspaceSecurity {
  return { approvalMode: 'ask', sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] } };
}

export function normalizeApprovalMode(value: unknown): ApprovalMode {
  if (value === 'ask' || value === 'auto' || value === 'full') return value;
  if (value === 'trusted') return 'auto';
  return 'ask';
}

export function normalizeSandboxMode(value: unknown): SandboxMode {
  return value === 'readOnly' || value === 'full' ? value : 'workspace';
}

export function normalizeSecurity(value: unknown): WorkspaceSecurity {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const s = (v.sandbox && typeof v.sandbox === 'object' ? v.sandbox : {}) as Record<string, unknown>;
  return {
    approvalMode: normalizeApprovalMode(v.approvalMode),
    sandbox: {
      mode: normalizeSandboxMode(s.mode),
      readScope: s.readScope === 'workspaceAndSystem' ? 'workspaceAndSystem' : 'all',
      extraWritable: Array.isArray(s.extraWritable) ? [...(s.extraWritable as string[])] : [],
      extraDeny: Array.isArray(s.extraDeny) ? [...(s.extraDeny as string[])] : [],
    },
  };
}

export function workspaceSecurity(
  workspace: { security?: unknown } | null | undefined,
  defaults?: unknown,
): WorkspaceSecurity {
  if (workspace?.security) return normalizeSecurity(workspace.security);
  if (defaults) return normalizeSecurity(defaults);
  return defaultSecurity();
}
