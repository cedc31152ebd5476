/**
 * An ordered list that modules add themselves to (pages, hosts, settings tabs and sections), so
 * the shell never names the modules that plug into it. Entries sort by `order`, then by when
 * they were registered; registering an id again replaces that entry.
 */
export interface Registered {
  id: string;
  /** Lower comes first; entries without one follow those with one, in registration order. */
  order?: number;
}

export interface Registry<T extends Registered> {
  /** Adds or replaces the entry with this id; the answer removes it again. */
  register(entry: T): () => void;
  /** The entries in their order; the same array until the next change. */
  list(): readonly T[];
  subscribe(listener: () => void): () => void;
}

export function createRegistry<T extends Registered>(): Registry<T> {
  let entries: { entry: T; seq: number }[] = [];
  let sorted: readonly T[] = [];
  let seq = 0;
  const listeners = new Set<() => void>();

  const changed = () => {
    sorted = [...entries]
      .sort((a, b) => (a.entry.order ?? Infinity) - (b.entry.order ?? Infinity) || a.seq - b.seq)
      .map((e) => e.entry);
    for (const listener of [...listeners]) listener();
  };

  return {
    register(entry) {
      const previous = entries.find((e) => e.entry.id === entry.id);
      const record = { entry, seq: previous?.seq ?? seq++ };
      entries = [...entries.filter((e) => e.entry.id !== entry.id), record];
      changed();
      return () => {
        if (!entries.includes(record)) return;
        entries = entries.filter((e) => e !== record);
        changed();
      };
    },
    list: () => sorted,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
