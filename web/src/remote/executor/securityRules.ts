/**
 * What a controller may change in a workspace's security. Tightening is fine from anywhere; a
 * loosening would let code run later unwatched, so it is made only on this computer.
 */
import { normalizeSecurity, type SecuritySettings } from '../../agent/workspaces/workspacesStore';
import { unsafeWorkspaceRootCode } from '../../core/workspace/paths';
import { record, refuse, SECURITY_LOCAL_ONLY } from './rpcErrors';

const APPROVAL_RANK = { ask: 0, auto: 1, full: 2 } as const;
const SANDBOX_RANK = { readOnly: 0, workspace: 1, full: 2 } as const;
const READ_RANK = { workspaceAndSystem: 0, all: 1 } as const;

/** True when `next` allows anything `before` did not. */
export function loosens(before: SecuritySettings, next: SecuritySettings): boolean {
  if (APPROVAL_RANK[next.approvalMode] > APPROVAL_RANK[before.approvalMode]) return true;
  if (SANDBOX_RANK[next.sandbox.mode] > SANDBOX_RANK[before.sandbox.mode]) return true;
  if (READ_RANK[next.sandbox.readScope] > READ_RANK[before.sandbox.readScope]) return true;
  const writable = new Set(before.sandbox.extraWritable);
  if (next.sandbox.extraWritable.some((p) => !writable.has(p))) return true;
  const denied = new Set(next.sandbox.extraDeny);
  return before.sandbox.extraDeny.some((p) => !denied.has(p));
}

export interface SecurityView {
  defaults(): Promise<SecuritySettings>;
  /** The workspace's effective settings (its own, else the defaults); nothing for an unknown id. */
  effective(id: string): Promise<SecuritySettings | undefined>;
}

function checkRoot(path: unknown): void {
  const unsafe = unsafeWorkspaceRootCode(String(path ?? ''));
  if (unsafe) refuse('SCOPE_DENIED', `not a safe workspace root (${unsafe.code}): ${unsafe.path}`);
}

function merged(effective: SecuritySettings, partial: unknown): SecuritySettings {
  const p = record(partial);
  return normalizeSecurity({ ...effective, ...p, sandbox: { ...effective.sandbox, ...record(p.sandbox) } });
}

/**
 * Refuses a controller's workspace operation that loosens security or adds an unsafe root; the
 * arguments are the operation's positional list.
 */
export async function checkWorkspaceOp(name: string, args: unknown[], view: SecurityView): Promise<void> {
  const [first, second] = args;
  const refuseIfLooser = (before: SecuritySettings | undefined, next: SecuritySettings) => {
    if (before && loosens(before, next)) refuse('SCOPE_DENIED', SECURITY_LOCAL_ONLY);
  };
  switch (name) {
    case 'createWorkspace': {
      const paths = Array.isArray(first) ? first : [first];
      for (const path of paths) checkRoot(path);
      return;
    }
    case 'addWorkspaceRoot':
    case 'replaceFirstRoot':
    case 'replacePrimaryRoot':
      checkRoot(second);
      return;
    case 'setWorkspaceDefaults':
      refuseIfLooser(await view.defaults(), normalizeSecurity(first));
      return;
    case 'pinWorkspaceSecurity': {
      const effective = await view.effective(String(first));
      if (effective) refuseIfLooser(effective, merged(effective, second));
      return;
    }
    case 'updateWorkspace': {
      const patch = record(second);
      if (patch.path !== undefined) checkRoot(patch.path);
      if (patch.security === undefined) return;
      const effective = await view.effective(String(first));
      const next = patch.security === null ? await view.defaults() : normalizeSecurity(patch.security);
      refuseIfLooser(effective, next);
      return;
    }
    default:
      return;
  }
}
