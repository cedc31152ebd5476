/** Messages the user sends while a turn runs, and reports of background subagents, per session. */

export type Interjection =
  | { kind: 'note'; id: string; text: string; at: number }
  | {
      kind: 'report';
      id: string;
      agentId: string;
      description: string;
      ok: boolean;
      text: string;
      steps: number;
      toolCalls: number;
      elapsedMs: number;
      credits?: number;
      toolId?: string;
      error?: string;
      at: number;
    };

export function reportMessage(item: Extract<Interjection, { kind: 'report' }>): string {
  const status = item.ok ? 'finished' : `did NOT finish (${item.error ?? 'unknown error'})`;
  return (
    `<subagent_report agent_id="${item.agentId}" description="${item.description.replace(/"/g, "'")}" status="${status}">\n${item.text}\n</subagent_report>\n` +
    'This is the report of the subagent you started in the background; it is not a message from the user. Continue the work you dispatched it for (fold its findings into your reply); if nothing remains to do, say so in one or two sentences.'
  );
}

export const NOTE_INSTRUCTION =
  'The user sent this while you were still working on the task above. Take it into account from now on: if it changes the task, adjust; if it is a question, answer it in your reply; otherwise keep going.';

export function noteMessage(text: string): string {
  return `<user_message sent_while_you_were_working="true">\n${text}\n</user_message>\n${NOTE_INSTRUCTION}`;
}

export class InterjectionQueue {
  private items = new Map<string, Interjection[]>();
  private waiters = new Map<string, Set<() => void>>();
  private running = new Map<string, Set<string>>();

  push(sessionId: string, item: Interjection): void {
    const list = this.items.get(sessionId) ?? [];
    list.push(item);
    this.items.set(sessionId, list);
    for (const wake of this.waiters.get(sessionId) ?? []) wake();
  }

  drain(sessionId: string): Interjection[] {
    const list = this.items.get(sessionId) ?? [];
    this.items.delete(sessionId);
    return list.sort((a, b) => a.at - b.at);
  }

  hasPending(sessionId: string): boolean {
    return (this.items.get(sessionId)?.length ?? 0) > 0;
  }

  /** Background subagents of a session that have not reported yet. */
  markRunning(sessionId: string, agentId: string, on: boolean): void {
    const set = this.running.get(sessionId) ?? new Set<string>();
    if (on) set.add(agentId);
    else set.delete(agentId);
    this.running.set(sessionId, set);
    if (!on) for (const wake of this.waiters.get(sessionId) ?? []) wake();
  }

  runningCount(sessionId: string): number {
    return this.running.get(sessionId)?.size ?? 0;
  }

  /** Resolves when something arrives for the session or the signal aborts. */
  wait(sessionId: string, signal?: AbortSignal): Promise<void> {
    if (this.hasPending(sessionId) || signal?.aborted) return Promise.resolve();
    return new Promise((resolve) => {
      const set = this.waiters.get(sessionId) ?? new Set<() => void>();
      const done = () => {
        set.delete(done);
        signal?.removeEventListener('abort', done);
        resolve();
      };
      set.add(done);
      this.waiters.set(sessionId, set);
      signal?.addEventListener('abort', done, { once: true });
    });
  }
}
