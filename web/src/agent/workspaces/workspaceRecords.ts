/** The stored records of the workspaces document, apart from the store so tool seams can name them. */
import type { ApprovalMode, ReadScope, SandboxMode } from '../turn/workspace';

export interface SecuritySettings {
  approvalMode: ApprovalMode;
  sandbox: { mode: SandboxMode; readScope: ReadScope; extraWritable: string[]; extraDeny: string[] };
}

export interface StoredRoot {
  path: string;
  name?: string;
  addedAt: number;
}

export interface StoredWorkspace {
  id: string;
  name: string;
  roots: StoredRoot[];
  createdAt: number;
  security?: SecuritySettings;
  sortIndex: number;
  pinnedAt?: number;
  archivedAt?: number;
}

export interface WorkspacesDoc {
  schemaVersion: 2;
  workspaces: StoredWorkspace[];
  currentId: string;
  defaults: SecuritySettings;
}
