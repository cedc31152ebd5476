/**
 * The controlled computer's settings, read through "settings.doc" and changed through "settings.op".
 * The model selection shown while remote is that computer's; a selection it refuses reverts to
 * what it last reported, and the failure goes to the error listeners with the model asked for.
 */
import type { ModelSelection, SelectionProvider } from '../../model/catalog/selection';

export const NOT_CONNECTED_TEXT = 'Not connected to a remote computer';

/** A "host" call on the controlled computer. */
export type SettingsCall = (method: string, args?: unknown) => Promise<unknown>;

export interface RemoteSettingsDocument {
  v: 1;
  selection: ModelSelection;
  prefs: Record<string, unknown>;
  device?: { custom: string; effective: string };
  proxy?: unknown;
}

export interface SettingsWriteError {
  model: string | undefined;
  error: string;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class RemoteSettingsView {
  private call: SettingsCall | null = null;
  private generation = 0;
  private current: RemoteSettingsDocument | null = null;
  private lastError: string | undefined;
  private readonly listeners = new Set<() => void>();
  private readonly errorListeners = new Set<(error: SettingsWriteError) => void>();

  /**
   * Starts showing a controlled computer's settings; answers once its document was read. A failed
   * read is kept as the error (the page shows it) and the next change notice reads again.
   */
  async install(call: SettingsCall): Promise<void> {
    this.call = call;
    this.generation += 1;
    const generation = this.generation;
    this.current = null;
    this.lastError = undefined;
    this.notify();
    try {
      await this.reload();
    } catch (error) {
      if (generation !== this.generation) return;
      this.lastError = messageOf(error);
      this.notify();
    }
  }

  clear(): void {
    this.call = null;
    this.generation += 1;
    this.current = null;
    this.lastError = undefined;
    this.notify();
  }

  active(): boolean {
    return this.call !== null;
  }

  doc(): RemoteSettingsDocument | null {
    return this.current;
  }

  error(): string | undefined {
    return this.lastError;
  }

  /** Reads the document again; an answer of an earlier computer, or of another version, is ignored. */
  async reload(): Promise<void> {
    const call = this.call;
    if (!call) return;
    const generation = this.generation;
    const answer = (await call('settings.doc', {})) as Partial<RemoteSettingsDocument> | null;
    if (generation !== this.generation || !answer || answer.v !== 1) return;
    this.current = {
      ...(answer as RemoteSettingsDocument),
      selection: { ...(answer.selection ?? {}) },
      prefs: { ...(answer.prefs ?? {}) },
    };
    this.notify();
  }

  /** Runs one named change there; the document is read again whatever the outcome. */
  async callOp(name: string, ...args: unknown[]): Promise<unknown> {
    const call = this.call;
    if (!call) throw new Error(NOT_CONNECTED_TEXT);
    try {
      return await call('settings.op', { name, args });
    } finally {
      await this.reload().catch(() => undefined);
    }
  }

  /** The selection slot of the model picker while remote. */
  readonly selection: SelectionProvider = {
    read: () => this.current?.selection,
    write: (_uid, patch) => void this.writeSelection(patch),
  };

  /** Sends a selection; on refusal the shown one reverts and the error is kept and reported. */
  async writeSelection(patch: ModelSelection): Promise<boolean> {
    const call = this.call;
    const before = this.current;
    const generation = this.generation;
    let ok = false;
    if (before) {
      this.current = { ...before, selection: { ...before.selection, ...patch } };
      this.notify();
    }
    try {
      if (!call) throw new Error(NOT_CONNECTED_TEXT);
      await call('settings.op', { name: 'applySelection', args: [{ ...(before?.selection ?? {}), ...patch }] });
      ok = true;
      if (generation === this.generation) this.lastError = undefined;
    } catch (error) {
      if (generation !== this.generation) return false;
      this.current = before;
      this.lastError = messageOf(error);
      this.notify();
      for (const listener of [...this.errorListeners]) listener({ model: patch.model, error: this.lastError });
    }
    await this.reload().catch(() => undefined);
    return ok;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onWriteError(listener: (error: SettingsWriteError) => void): () => void {
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's one view of the controlled computer's settings. */
export const remoteSettingsView = new RemoteSettingsView();
