/**
 * This computer's notes and queued messages as a controller changes them: each pending
 * operation it sends ("enqueue", "edit", "editing", "move", "remove", "resume", "clear") is
 * checked field by field and applied to the conversation's inbox through the chat store.
 */
import type { PendingSnapshot } from '../../agent/loop/interjections';

/** The longest text a controller may put into the queue. */
const MAX_TEXT_CHARS = 100_000;

export interface ExecutorPendingDeps {
  snapshot(cid: string): PendingSnapshot;
  subscribe(listener: (cid: string) => void): () => void;
  /** Puts a message into the queue under the controller's id, with the context built for its model. */
  enqueue(
    cid: string,
    id: string,
    text: string,
    binding: { model: string; groupCode?: string; visualLevel?: string },
  ): boolean;
  editPending(cid: string, id: string, text: string): boolean;
  setPendingEditing(cid: string, id: string, on: boolean): boolean;
  movePending(cid: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean;
  removePending(cid: string, id: string): boolean;
  resumeQueue(cid: string): boolean;
  clearPending(cid: string): void;
}

const text = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() && value.length <= MAX_TEXT_CHARS ? value : undefined;
const id = (value: unknown): string | undefined =>
  typeof value === 'string' && /^(note|queue)-[a-z0-9]{1,32}$/.test(value) ? value : undefined;

export function executorPending(deps: ExecutorPendingDeps) {
  return {
    snapshot: (cid: string) => deps.snapshot(cid),
    subscribe: (listener: (cid: string) => void) => deps.subscribe(listener),
    apply(cid: string, operation: unknown): boolean {
      if (!operation || typeof operation !== 'object') return false;
      const op = operation as Record<string, unknown>;
      const item = id(op.id);
      switch (op.op) {
        case 'enqueue': {
          const body = text(op.text);
          if (!item || !body || typeof op.model !== 'string' || !op.model) return false;
          return deps.enqueue(cid, item, body, {
            model: op.model,
            ...(typeof op.groupCode === 'string' && op.groupCode ? { groupCode: op.groupCode } : {}),
            ...(typeof op.visualLevel === 'string' ? { visualLevel: op.visualLevel } : {}),
          });
        }
        case 'edit': {
          const body = text(op.text);
          return !!item && !!body && deps.editPending(cid, item, body);
        }
        case 'editing':
          return !!item && typeof op.on === 'boolean' && deps.setPendingEditing(cid, item, op.on);
        case 'move':
          return (
            !!item &&
            (op.kind === 'note' || op.kind === 'queue') &&
            typeof op.index === 'number' &&
            Number.isFinite(op.index) &&
            deps.movePending(cid, item, { kind: op.kind, index: op.index })
          );
        case 'remove':
          return !!item && deps.removePending(cid, item);
        case 'resume':
          deps.resumeQueue(cid);
          return true;
        case 'clear':
          deps.clearPending(cid);
          return true;
        default:
          return false;
      }
    },
  };
}
