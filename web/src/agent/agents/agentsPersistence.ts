/**
 * Where the agents document lives: one cached copy, read on first use from the current backend (the
 * key-value file "agents.json" on the desktop, or a source installed by the remote-control link).
 */
import type { DocStore } from '../workspaces/sessionMeta';
import { emptyAgentsDoc, normalizeAgentsDoc, type AgentsDoc } from './agentsDocument';

export const AGENTS_FILE = 'agents.json';
export const AGENTS_KEY = 'document';
export const AGENTS_STORAGE_KEY = 'quorvik.agents';

/** A remote backend of the document (the executor's "agents.doc" / "agents.op" calls). */
export interface AgentsSource {
  load(): Promise<unknown>;
  save(doc: AgentsDoc): Promise<void>;
}

export class AgentsDocuments {
  private cached: AgentsDoc | null = null;
  private loading: Promise<AgentsDoc> | null = null;
  private source: AgentsSource | null = null;
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly local: DocStore) {}

  /** A deep copy of the document; a failing or unreadable backend gives the empty one. */
  async load(): Promise<AgentsDoc> {
    if (this.cached) return structuredClone(this.cached);
    if (!this.loading) {
      const generation = this.generation;
      const backend = this.source ?? this.local;
      this.loading = backend
        .load()
        .then(normalizeAgentsDoc, () => emptyAgentsDoc())
        .then((doc) => {
          if (generation === this.generation) this.cached = doc;
          return doc;
        })
        .finally(() => {
          if (generation === this.generation) this.loading = null;
        });
    }
    return structuredClone(await this.loading);
  }

  /** Makes the document the cached one and writes it; a failed write keeps the change in memory. */
  async save(doc: AgentsDoc): Promise<void> {
    this.cached = structuredClone(doc);
    const backend = this.source ?? this.local;
    try {
      await backend.save(structuredClone(doc));
    } catch (error) {
      console.warn('agents document not saved', error);
    }
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Drops the cached copy; the next load reads the backend again. */
  resetCache(): void {
    this.generation += 1;
    this.cached = null;
    this.loading = null;
    this.notify();
  }

  /** Installs (or with null removes) the remote backend. */
  setSource(source: AgentsSource | null): void {
    this.source = source;
    this.resetCache();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.warn('agents listener failed', error);
      }
    }
  }
}
