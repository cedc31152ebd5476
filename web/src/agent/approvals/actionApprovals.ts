/** The approval gate for actions other than shell commands. */
import { activeHooks, type HookEngine } from '../hooks';
import type { ApprovalMode } from '../turn/workspace';
import { ApprovalQueue } from './queue';
import { actionKind, approvalGate, isListedActionKind } from './risk';
import { reviewGate, type ReviewVerdict, type Reviewer } from './reviewGate';

export type ApprovalScope = 'once' | 'session' | 'always';

export interface ActionApprovalRequest {
  kind: string;
  sessionId: string;
  toolId: string;
  title: string;
  consequence: string;
  detail?: string;
  confirmLabel?: string;
  destructive?: boolean;
  perItemMemory?: boolean;
  onScope?: (scope: ApprovalScope) => void;
  aiVerdict?: ReviewVerdict;
}

export interface ActionApprovalsOptions {
  modeOf(sessionId: string): Promise<ApprovalMode>;
  hooks?: () => HookEngine | null;
  reviewer?: () => Reviewer | null;
  /** The persisted list of kinds approved for good. */
  alwaysStore: { load(): string[]; save(kinds: string[]): void };
  /** Kinds asked in every mode: never decided by a hook's allow or the reviewer, never remembered. */
  forcedPromptKinds?: Iterable<string>;
}

export class ActionApprovals {
  readonly queue: ApprovalQueue<ActionApprovalRequest, { scope?: ApprovalScope }>;
  private sessionMemory = new Set<string>();
  private forced: Set<string>;

  constructor(private readonly options: ActionApprovalsOptions) {
    this.forced = new Set(options.forcedPromptKinds ?? []);
    this.queue = new ApprovalQueue({
      idPrefix: 'action-approval',
      preApproved: (payload) => this.isPreApproved(payload),
      onApprove: (payload, extra) => this.remember(payload, extra?.scope ?? 'once'),
    });
  }

  setForcedPrompt(kind: string, on: boolean): void {
    if (on) this.forced.add(kind);
    else this.forced.delete(kind);
  }

  private rememberable(kind: string): boolean {
    if (this.forced.has(kind) || !isListedActionKind(kind)) return false;
    const row = actionKind(kind);
    return !!(row.session || row.always);
  }

  alwaysKinds(): string[] {
    return this.options.alwaysStore.load().filter((kind) => this.rememberable(kind) && actionKind(kind).always);
  }

  private isPreApproved(payload: ActionApprovalRequest): boolean {
    if (payload.perItemMemory || !this.rememberable(payload.kind)) return false;
    return this.alwaysKinds().includes(payload.kind) || this.sessionMemory.has(`${payload.kind}:${payload.sessionId}`);
  }

  private remember(payload: ActionApprovalRequest, scope: ApprovalScope): void {
    payload.onScope?.(scope);
    if (scope === 'once' || payload.perItemMemory || !this.rememberable(payload.kind)) return;
    if (scope === 'always') {
      if (!actionKind(payload.kind).always) return;
      const kinds = new Set(this.alwaysKinds());
      kinds.add(payload.kind);
      this.options.alwaysStore.save([...kinds].sort());
      return;
    }
    this.sessionMemory.add(`${payload.kind}:${payload.sessionId}`);
  }

  revokeAlways(kind: string): void {
    this.options.alwaysStore.save(this.options.alwaysStore.load().filter((k) => k !== kind));
    for (const key of [...this.sessionMemory]) if (key.startsWith(`${kind}:`)) this.sessionMemory.delete(key);
  }

  approve(scope: ApprovalScope = 'once'): Promise<void> {
    return this.queue.approve({ scope });
  }

  reject(): void {
    this.queue.reject();
  }

  async request(
    payload: ActionApprovalRequest,
    signal?: AbortSignal,
    hookApproval?: 'allow' | 'ask',
  ): Promise<boolean> {
    if (signal?.aborted) return false;
    if (this.forced.has(payload.kind))
      return this.queue.request({ ...payload, perItemMemory: true }, signal, { force: true });
    if (hookApproval === 'ask') return this.queue.request(payload, signal, { force: true });
    if (this.isPreApproved(payload)) return true;
    if (hookApproval === 'allow') return true;
    const row = actionKind(payload.kind);
    if (row.level === 'workflow') return this.queue.request(payload, signal);
    let mode: ApprovalMode = 'ask';
    try {
      mode = await this.options.modeOf(payload.sessionId);
    } catch {
      mode = 'ask';
    }
    if (approvalGate(row.level, mode) !== 'run') {
      const engine = activeHooks(this.options.hooks?.(), payload.sessionId);
      const outcome = engine
        ? await engine.dispatch('PermissionRequest', {
            matchValue: `action:${payload.kind}`,
            context: { sessionId: payload.sessionId, ...(signal ? { signal } : {}) },
            payload: {
              kind: `action:${payload.kind}`,
              title: payload.title,
              consequence: payload.consequence,
              detail: (payload.detail ?? '').slice(0, 4000),
            },
          })
        : null;
      if (outcome?.permission === 'deny') return false;
      if (outcome?.permission === 'allow') return true;
    }
    const reviewed = await reviewGate({
      mode,
      risk: row.level === 'critical' ? 'critical' : 'escalated',
      ...(signal ? { signal } : {}),
      reviewer: this.options.reviewer?.() ?? null,
      review: {
        kind: 'action',
        fast: !!row.fast,
        sessionId: payload.sessionId,
        toolId: payload.toolId,
        precheck: { level: row.level, reason: row.reason ?? '', hits: [] },
        action: {
          tool: 'action',
          kind: payload.kind,
          title: payload.title,
          consequence: payload.consequence,
          detail: (payload.detail ?? '').slice(0, 12000),
          destructive: !!payload.destructive,
        },
      },
    });
    if (signal?.aborted) return false;
    if (reviewed.gate === 'run') return true;
    const withVerdict = reviewed.verdict ? { ...payload, aiVerdict: reviewed.verdict } : payload;
    return this.queue.request(withVerdict, signal, { force: !!reviewed.verdict });
  }
}
