/** The gate in front of every shell command the agent runs. */
import { activeHooks, type HookEngine } from '../hooks';
import type { AgentWorkspace, ApprovalMode } from '../turn/workspace';
import { ApprovalQueue } from './queue';
import { RISK_LABELS, approvalGate, type RiskLevel } from './risk';
import { reviewGate, type ReviewVerdict, type Reviewer } from './reviewGate';

/** A finding's code; the native classifier sends it with the values its text names. */
export type ShellHitCode = string | { code: string; params?: Record<string, string> };

export interface ShellAssessment {
  risk: RiskLevel;
  reason: string;
  reasonCode?: string;
  hits: string[];
  hitCodes?: ShellHitCode[];
  sandboxEnforced?: boolean;
  requiresApproval?: boolean;
  unsupported?: boolean;
}

export interface ShellApprovalRequest {
  workspaceId?: string;
  workspaceName?: string;
  workspace?: string;
  cwd: string;
  command: string;
  risk: RiskLevel;
  reason: string;
  reasonCode?: string;
  hits: string[];
  hitCodes?: ShellHitCode[];
  hookForced: boolean;
  sandboxEnforced?: boolean;
  origin: 'policy' | 'denied';
  sessionId: string;
  approvalMode: ApprovalMode;
  aiVerdict?: ReviewVerdict;
}

export interface ShellGateOptions {
  hooks?: () => HookEngine | null;
  reviewer?: () => Reviewer | null;
  /** The workspace's current mode, read again when a waiting request gets the slot. */
  currentMode(workspaceId: string): ApprovalMode | undefined;
  /** Approving with "remember" in mode "ask" moves the workspace to "auto". */
  pinMode(workspaceId: string, mode: ApprovalMode): void;
}

export class ShellGate {
  readonly queue: ApprovalQueue<ShellApprovalRequest, { remember?: boolean }>;

  constructor(private readonly options: ShellGateOptions) {
    this.queue = new ApprovalQueue({
      idPrefix: 'shell-approval',
      preApproved: (p) => {
        if (!p.workspaceId || p.hookForced) return false;
        const mode = options.currentMode(p.workspaceId);
        return mode !== undefined && approvalGate(p.risk, mode) === 'run';
      },
      onApprove: (p, extra) => {
        if (extra?.remember && (p.approvalMode === 'ask' || !p.approvalMode) && !p.aiVerdict && p.workspaceId) {
          options.pinMode(p.workspaceId, 'auto');
        }
      },
    });
  }

  async authorize(input: {
    policy: ShellAssessment;
    workspace: AgentWorkspace;
    cwd: string;
    command: string;
    signal?: AbortSignal;
    hookApproval?: 'allow' | 'ask';
    sessionId: string;
    toolId: string;
    origin?: 'policy' | 'denied';
    reviewContext?: Record<string, unknown>;
  }): Promise<{ allowed: true; approvedRisk: RiskLevel } | { allowed: false; message: string }> {
    const { policy, workspace, signal } = input;
    if (policy.unsupported) return { allowed: false, message: policy.reason };
    if (input.hookApproval === 'allow') return { allowed: true, approvedRisk: policy.risk };
    const hookForced = input.hookApproval === 'ask';
    const mode = workspace.security.approvalMode ?? 'ask';
    let verdict: ReviewVerdict | undefined;
    if (!hookForced) {
      const gate = approvalGate(policy.risk, mode);
      if (gate !== 'run') {
        const engine = activeHooks(this.options.hooks?.(), input.sessionId);
        const outcome = engine
          ? await engine.dispatch('PermissionRequest', {
              matchValue: 'run_shell',
              toolInput: { command: input.command, cwd: input.cwd },
              context: {
                sessionId: input.sessionId,
                workspaceId: workspace.id,
                workspaceRoot: workspace.roots[0]?.path,
                workspaceRoots: workspace.roots.map((r) => r.path),
                ...(signal ? { signal } : {}),
              },
              payload: {
                kind: 'shell',
                tool_name: 'run_shell',
                tool_input: { command: input.command, cwd: input.cwd },
                risk: policy.risk,
                reason: policy.reason,
              },
            })
          : null;
        if (outcome?.permission === 'deny') {
          const reason =
            outcome.agentMessages?.[0] ??
            outcome.userMessages?.[0] ??
            'This command was blocked by the hooks configuration';
          const label = outcome.hookName || outcome.hookId;
          return {
            allowed: false,
            message: label
              ? `Hook "${label}" blocked this operation: ${reason}`
              : `A hook blocked this operation: ${reason}`,
          };
        }
        if (outcome?.permission === 'allow') return { allowed: true, approvedRisk: policy.risk };
      }
      const reviewed = await reviewGate({
        mode,
        risk: policy.risk,
        ...(signal ? { signal } : {}),
        reviewer: this.options.reviewer?.() ?? null,
        review: {
          kind: 'shell',
          sessionId: input.sessionId,
          toolId: input.toolId,
          precheck: {
            level: policy.risk === 'critical' ? 'critical' : 'escalated',
            reason: policy.reason,
            hits: policy.hits,
          },
          action: {
            tool: 'run_shell',
            command: input.command,
            cwd: input.cwd,
            workspace: workspace.name ?? workspace.id,
            workspace_roots: workspace.roots.map((r) => r.path),
            ...(input.origin === 'denied' ? { retry_after_sandbox_denial: true } : {}),
            sandbox_enforced: !!policy.sandboxEnforced,
            ...(input.reviewContext ?? {}),
          },
        },
      });
      if (signal?.aborted) return { allowed: false, message: 'Cancelled' };
      if (reviewed.gate === 'run') return { allowed: true, approvedRisk: policy.risk };
      verdict = reviewed.verdict;
    }
    if (signal?.aborted) return { allowed: false, message: 'Cancelled' };
    const request: ShellApprovalRequest = {
      workspaceId: workspace.id,
      workspace: workspace.roots[0]?.path,
      cwd: input.cwd,
      command: input.command,
      risk: policy.risk,
      reason: hookForced ? `A hook requires confirmation: ${policy.reason}` : policy.reason,
      hits: policy.hits,
      hookForced,
      origin: input.origin ?? 'policy',
      sessionId: input.sessionId,
      approvalMode: mode,
    };
    if (workspace.name) request.workspaceName = workspace.name;
    if (policy.reasonCode) request.reasonCode = policy.reasonCode;
    if (policy.hitCodes) request.hitCodes = policy.hitCodes;
    if (policy.sandboxEnforced !== undefined) request.sandboxEnforced = policy.sandboxEnforced;
    if (verdict) request.aiVerdict = verdict;
    const approved = await this.queue.request(request, signal, { force: hookForced || !!verdict });
    if (approved) return { allowed: true, approvedRisk: policy.risk };
    if (signal?.aborted) return { allowed: false, message: 'Cancelled' };
    const detail = policy.hits.length ? policy.hits.join('; ') : policy.reason;
    return {
      allowed: false,
      message: `The user rejected this operation (${RISK_LABELS[policy.risk]}: ${detail}). Do not rewrite the command and retry; first explain what you need to do and why it has to leave the workspace.`,
    };
  }
}
