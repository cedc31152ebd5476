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

const sources = new Map<string, RemoteSource>();
let installed: { name: string; source: RemoteSource }[] = [];

/** Adds a redirection; a name registered again replaces the earlier entry. */
export function registerRemoteSource(name: string, source: RemoteSource): () => void {
  sources.set(name, source);
  return () => {
    if (sources.get(name) === source) sources.delete(name);
  };
}

export function installedRemoteSources(): string[] {
  return installed.map((entry) => entry.name);
}

/**
 * Installs every registered redirection in order. When one fails, those already installed are
 * removed again and the failure is thrown: remote mode is entered whole or not at all.
 */
export async function installRemoteSources(context: RemoteSourceContext): Promise<void> {
  await uninstallRemoteSources();
  for (const [name, source] of sources) {
    try {
      await source.install(context);
    } catch (error) {
      await uninstallRemoteSources();
      throw error;
    }
    installed.push({ name, source });
  }
}

/** Removes the installed redirections, the last installed first; a failing one does not stop the rest. */
export async function uninstallRemoteSources(): Promise<void> {
  const list = installed.reverse();
  installed = [];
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
export async function rereadRemoteSources(parts: readonly string[]): Promise<string[]> {
  const wanted = new Set(parts);
  const done: string[] = [];
  for (const { name, source } of [...installed]) {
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

export function _resetRemoteSourcesForTest(): void {
  sources.clear();
  installed = [];
}
