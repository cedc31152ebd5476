/**
 * The controlled computer's prompts in this page's approval slots: while in remote mode the
 * approval prompt above the composer shows what the executor forwarded (its shell commands,
 * sensitive actions and questions), and the answer goes back over the link.
 */
import type { ActionApprovalRequest, ApprovalScope } from '../../agent/approvals/actionApprovals';
import { ApprovalQueue, type QueueEntry } from '../../agent/approvals/queue';
import type { ShellApprovalRequest } from '../../agent/approvals/shellGate';
import type { RemoteClient, RemotePromptPayload } from './remoteClient';

/** The approval slots as the prompt reads them (the shape of the shell services' approvals). */
export interface ApprovalSlots {
  shell: ApprovalQueue<ShellApprovalRequest, { remember?: boolean }>;
  actions: ApprovalQueue<ActionApprovalRequest, { scope?: ApprovalScope }>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];

/** The executor's request as the prompt shows it; the conversation is the frame's when it names one. */
export function remoteShellRequest(prompt: RemotePromptPayload): ShellApprovalRequest | null {
  const p = prompt.payload;
  if (!isRecord(p) || typeof p.command !== 'string') return null;
  const sessionId = prompt.cid ?? (typeof p.sessionId === 'string' ? p.sessionId : '');
  if (!sessionId) return null;
  return {
    ...(p as unknown as ShellApprovalRequest),
    cwd: typeof p.cwd === 'string' ? p.cwd : '',
    reason: typeof p.reason === 'string' ? p.reason : '',
    hits: strings(p.hits),
    hookForced: p.hookForced === true,
    origin: p.origin === 'denied' ? 'denied' : 'policy',
    sessionId,
  };
}

export function remoteActionRequest(prompt: RemotePromptPayload): ActionApprovalRequest | null {
  const p = prompt.payload;
  if (!isRecord(p) || typeof p.kind !== 'string' || typeof p.title !== 'string') return null;
  const sessionId = prompt.cid ?? (typeof p.sessionId === 'string' ? p.sessionId : '');
  if (!sessionId) return null;
  // A callback cannot cross the link: the scope travels back with the answer instead.
  const { onScope: _onScope, ...rest } = p;
  return {
    ...(rest as unknown as ActionApprovalRequest),
    toolId: typeof p.toolId === 'string' ? p.toolId : '',
    consequence: typeof p.consequence === 'string' ? p.consequence : '',
    sessionId,
  };
}

/**
 * A view of another queue whose entries are mapped for display. Answers go to the source queue;
 * an entry that cannot be shown is refused at once, so the executor's run does not wait for it.
 */
class MappedQueue<P, Q, X> extends ApprovalQueue<Q, X> {
  private shown: { id: string; entry: QueueEntry<Q> | null } | null = null;

  constructor(
    private readonly source: ApprovalQueue<P, X>,
    private readonly map: (payload: P) => Q | null,
  ) {
    super({ idPrefix: 'remote-view' });
    source.subscribe(() => {
      const entry = this.snapshot();
      const current = source.snapshot();
      if (current && !entry) source.reject();
    });
  }

  override snapshot(): QueueEntry<Q> | null {
    const entry = this.source.snapshot();
    if (!entry) return null;
    if (this.shown?.id !== entry.id) {
      const payload = this.map(entry.payload);
      this.shown = { id: entry.id, entry: payload ? { id: entry.id, payload } : null };
    }
    return this.shown.entry;
  }

  override subscribe(listener: () => void): () => void {
    return this.source.subscribe(listener);
  }

  override request(): Promise<boolean> {
    // Requests come from the executor, never from this page.
    return Promise.resolve(false);
  }

  override approve(extra?: X): Promise<void> {
    return this.source.approve(extra);
  }

  override reject(): void {
    this.source.reject();
  }
}

export function remoteApprovalSlots(client: RemoteClient): ApprovalSlots {
  return {
    shell: new MappedQueue(client.shellPrompt, remoteShellRequest),
    actions: new MappedQueue<RemotePromptPayload, ActionApprovalRequest, { scope?: ApprovalScope }>(
      client.actionPrompt,
      remoteActionRequest,
    ),
  };
}
