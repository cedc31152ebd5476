import type { DeviceInfo, RemoteClient } from './remoteClient';

/** What a redirection gets when remote mode starts. */
export interface RemoteSourceContext {
  client: RemoteClient;
  device: DeviceInfo;
  /** A "host" RPC on the executor; reads pass `idempotent` so a reconnect retries them once. */
  host(method: string, args?: unknown, options?: { idempotent?: boolean; timeoutMs?: number }): Promise<unknown>;
  /** Whether the executor offers a feature of its device info. */
  supports(feature: string): boolean;
}

/** One store or slot that follows the executor while this device controls it. */
export interface RemoteSource {
  install(context: RemoteSourceContext): void | Promise<void>;
  uninstall(): void | Promise<void>;
  /** The executor's configuration parts ("settings", "agents", "skills", "gateways") this one shows. */
  parts?: readonly string[];
  /** Reads those parts again after the executor said they changed. */
  reread?(): void | Promise<void>;
}

/**
 * The stores that follow the executor while this device controls it: registered once by those
 * who own them, installed whole on entering remote mode and removed on leaving. The composition
 * root builds one and hands it to remote mode and to everyone who registers.
 */
export class RemoteSources {
  private readonly sources = new Map<string, RemoteSource>();
  private installed: { name: string; source: RemoteSource }[] = [];

  /** Adds a redirection; a name registered again replaces the earlier entry. */
  register(name: string, source: RemoteSource): () => void {
    this.sources.set(name, source);
    return () => {
      if (this.sources.get(name) === source) this.sources.delete(name);
    };
  }

  /** The names installed now, in the order they were installed. */
  installedNames(): string[] {
    return this.installed.map((entry) => entry.name);
  }

  /**
   * Installs every registered redirection in order. When one fails, those already installed are
   * removed again and the failure is thrown: remote mode is entered whole or not at all.
   */
  async install(context: RemoteSourceContext): Promise<void> {
    await this.uninstall();
    for (const [name, source] of this.sources) {
      try {
        await source.install(context);
      } catch (error) {
        await this.uninstall();
        throw error;
      }
      this.installed.push({ name, source });
    }
  }

  /** Removes the installed redirections, the last installed first; a failing one does not stop the rest. */
  async uninstall(): Promise<void> {
    const list = this.installed.reverse();
    this.installed = [];
    for (const { name, source } of list) {
      try {
        await source.uninstall();
      } catch (error) {
        console.warn(`remote source ${name} failed to uninstall`, error instanceof Error ? error.message : error);
      }
    }
  }

  /**
   * Re-reads the installed redirections showing any of `parts`; a failing one does not stop the
   * rest. Answers the names re-read.
   */
  async reread(parts: readonly string[]): Promise<string[]> {
    const wanted = new Set(parts);
    const done: string[] = [];
    for (const { name, source } of [...this.installed]) {
      if (!source.reread || !source.parts?.some((part) => wanted.has(part))) continue;
      try {
        await source.reread();
        done.push(name);
      } catch (error) {
        console.warn(`remote source ${name} not re-read`, error instanceof Error ? error.message : error);
      }
    }
    return done;
  }
}
