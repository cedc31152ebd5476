/**
 * Full tool entries fetched from the controlled computer while its turn runs. Its drafts carry
 * finished tools slimmed; an entry opened here keeps its detail for the rest of the turn, so the
 * next draft does not take it away again. Dropped when the turn ends.
 */
import type { ToolCallEntry } from '../turn';
import { restoreOmitted, type SessionMessage } from './chatState';

/** The executor's answer for `toolId`, when it is that tool's entry; without its `omitted` list. */
export function toolEntryFrom(value: unknown, toolId: string): ToolCallEntry | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const entry = value as Partial<ToolCallEntry>;
  if (entry.id !== toolId || typeof entry.name !== 'string') return null;
  const { omitted: _omitted, ...full } = entry as ToolCallEntry;
  return full;
}

export class LiveToolDetails {
  private readonly bySession = new Map<string, Map<string, ToolCallEntry>>();

  keep(sessionId: string, entry: ToolCallEntry): void {
    const tools = this.bySession.get(sessionId) ?? new Map<string, ToolCallEntry>();
    tools.set(entry.id, entry);
    this.bySession.set(sessionId, tools);
  }

  drop(sessionId: string): void {
    this.bySession.delete(sessionId);
  }

  /** `process` with the kept details filled into the fields its slimmed entries left out. */
  fill(sessionId: string, process: SessionMessage['process']): SessionMessage['process'] {
    const tools = this.bySession.get(sessionId);
    if (!tools || !process?.agentTools) return process;
    const full = { process: { agentTools: [...tools.values()] } } as SessionMessage;
    return restoreOmitted({ process } as SessionMessage, full).process;
  }
}
