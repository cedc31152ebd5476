/** The todo list of each conversation, kept for the turn and shown by the view. */
import type { TodoItem } from '../turn';

const STATUSES = new Set(['pending', 'in_progress', 'completed', 'cancelled']);

export class TodoStore {
  private lists = new Map<string, TodoItem[]>();
  private listeners = new Set<(sessionId: string) => void>();

  get(sessionId: string): TodoItem[] {
    return this.lists.get(sessionId) ?? [];
  }

  set(sessionId: string, todos: TodoItem[]): void {
    this.lists.set(sessionId, todos);
    for (const listener of this.listeners) listener(sessionId);
  }

  subscribe(listener: (sessionId: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Merges by id (unchanged fields may be left out) or replaces the list. */
  write(sessionId: string, todos: unknown, merge: boolean): { todos: TodoItem[] } | { error: string } {
    if (!Array.isArray(todos) || todos.length === 0) return { error: 'todos needs at least one item' };
    const current = merge ? [...this.get(sessionId)] : [];
    for (const raw of todos) {
      if (!raw || typeof raw !== 'object') return { error: 'every todo must be an object' };
      const item = raw as Record<string, unknown>;
      const id = String(item.id ?? '').trim();
      if (!id) return { error: 'every todo needs an id' };
      const index = current.findIndex((t) => t.id === id);
      const previous = index >= 0 ? current[index] : undefined;
      const content = item.content !== undefined ? String(item.content) : previous?.content;
      const status = item.status !== undefined ? String(item.status) : previous?.status;
      if (!content) return { error: `todo ${id} needs a content` };
      if (!status || !STATUSES.has(status)) return { error: `todo ${id} has an invalid status` };
      const next = { id, content, status: status as TodoItem['status'] };
      if (index >= 0) current[index] = next;
      else current.push(next);
    }
    this.set(sessionId, current);
    return { todos: current };
  }
}

export function unfinishedTodos(todos: TodoItem[]): boolean {
  return todos.some((t) => t.status === 'pending' || t.status === 'in_progress');
}

export function todoListText(todos: TodoItem[]): string {
  return todos.map((t) => `- [${t.status}] ${t.content}`).join('\n');
}
