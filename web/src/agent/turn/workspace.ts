/** The workspace a turn works in and the security it runs under (shared by tools and approvals). */
export type ApprovalMode = 'ask' | 'auto' | 'full';
export type SandboxMode = 'readOnly' | 'workspace' | 'full';
export type ReadScope = 'all' | 'workspaceAndSystem';

export interface AgentSecurity {
  approvalMode: ApprovalMode;
  sandboxMode: SandboxMode;
  readScope: ReadScope;
}

export interface AgentWorkspace {
  id: string;
  name?: string;
  roots: { path: string; name?: string }[];
  security: AgentSecurity;
}
