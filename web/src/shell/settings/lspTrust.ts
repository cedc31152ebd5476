/**
 * The language servers this device approved to run, by fingerprint: a workspace's own lsp.json
 * entries and the built-ins that run code the workspace brings wait for it. Kept in this device's
 * store file and sent as `trusted` with every language-server command; no remote procedure sets it.
 */
import { getHost, hasNativeHost } from '../../core/host/nativeHost';
import type { KvDocument } from '../../core/shell/plugins/store';

export const LSP_TRUST_FILE = 'lsp-trust.json';
const KEY = 'trusted';
const FINGERPRINT = /^[0-9a-f]{64}$/;

export class LspTrustStore {
  private trusted: string[] = [];
  private doc: KvDocument | null = null;
  private loading: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();

  list(): string[] {
    return this.trusted;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Reads the store file once; a file that cannot be read leaves nothing approved. */
  load(): Promise<void> {
    this.loading ??= (async () => {
      if (!hasNativeHost()) return;
      try {
        this.doc = await getHost().kv.load(LSP_TRUST_FILE, { autoSave: false });
        const stored = await this.doc.get<unknown>(KEY);
        if (Array.isArray(stored))
          this.set(stored.filter((x): x is string => typeof x === 'string' && FINGERPRINT.test(x)));
      } catch (error) {
        console.error('[lsp] the approvals file could not be read', error);
      }
    })();
    return this.loading;
  }

  approve(fingerprint: string): Promise<void> {
    if (!FINGERPRINT.test(fingerprint) || this.trusted.includes(fingerprint)) return Promise.resolve();
    return this.write([...this.trusted, fingerprint]);
  }

  revoke(fingerprint: string): Promise<void> {
    if (!this.trusted.includes(fingerprint)) return Promise.resolve();
    return this.write(this.trusted.filter((x) => x !== fingerprint));
  }

  private async write(next: string[]): Promise<void> {
    await this.load();
    // Saved before it counts, so an approval never outlives a failed write unnoticed.
    if (this.doc) {
      await this.doc.set(KEY, next);
      await this.doc.save();
    }
    this.set(next);
  }

  private set(next: string[]): void {
    this.trusted = next;
    for (const listener of this.listeners) listener();
  }
}

export const lspTrust = new LspTrustStore();
