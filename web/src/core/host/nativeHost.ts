import { createStore } from 'zustand/vanilla';
import { listen, type Unlisten } from '../shell/events';
import { getInternals, type ShellInternals } from '../shell/internals';
import { invoke } from '../shell/invoke';
import { appVersion } from '../shell/plugins/app';
import { shellFetch } from '../shell/plugins/http';
import { SqlDatabase } from '../shell/plugins/sql';
import { KvDocument, type StoreLoadOptions } from '../shell/plugins/store';
import { CAPABILITIES_CHANGED_EVENT, WEB_CAPABILITIES, type PlatformCapabilities } from './capabilities';
import { modelFetch } from './modelFetch';
import { createAppNotifications, createWebNotifications, type HostNotifications } from './notifications';

export type HostKind = 'app' | 'web' | 'node';
export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** A parameterised statement of sql_batch; `values` bind "$1", "$2", ... in order. */
export interface SqlStatement {
  query: string;
  values?: unknown[];
}

export interface DbHandle {
  path: string;
  execute(query: string, values?: unknown[]): Promise<{ rowsAffected: number; lastInsertId: number | null }>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  close(db?: string): Promise<boolean>;
  batch<T = unknown>(statements: SqlStatement[], select?: SqlStatement | null): Promise<T>;
}

export interface NativeHost {
  kind: HostKind;
  native<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  kv: { load(file: string, options?: StoreLoadOptions): Promise<KvDocument> };
  sql: { load(db: string): Promise<DbHandle> };
  events: {
    listen<T = unknown>(event: string, handler: (event: { event: string; payload: T }) => void): Promise<Unlisten>;
  };
  http: {
    fetch: FetchLike;
    setProxy?: (url: string | null) => void;
    modelFetch?: FetchLike;
    gatewayFetch?: FetchLike;
  };
  appInfo: { version(): Promise<string> };
  notifications: HostNotifications;
}

export const NO_HOST_PREFIX = 'No native host in this environment; cannot ';

function noHost(action: string): Error {
  return new Error(`${NO_HOST_PREFIX}${action}`);
}

/** The loopback names the HTTP plugin must reach directly even behind a proxy. */
export const PROXY_BYPASS = 'localhost,127.0.0.1,::1';

function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

function createAppHost(): NativeHost {
  // The proxy the user chose; the HTTP plugin takes it with every request.
  let proxyUrl: string | null = null;
  const http: NativeHost['http'] = {
    fetch(input, init) {
      if (!proxyUrl) return shellFetch(input, init);
      return shellFetch(input, { ...(init ?? {}), proxy: { all: { url: proxyUrl, noProxy: PROXY_BYPASS } } });
    },
    setProxy(url) {
      proxyUrl = url ? url : null;
    },
    gatewayFetch: modelFetch,
  };
  if (!/android/i.test(userAgent())) http.modelFetch = modelFetch;
  return {
    kind: 'app',
    native: (command, args) => invoke(command, args ?? {}),
    kv: { load: (file, options) => KvDocument.load(file, options) },
    sql: {
      async load(db) {
        const database = await SqlDatabase.load(db);
        return Object.assign(database, {
          batch: <T>(statements: SqlStatement[], select?: SqlStatement | null) =>
            getHost().native<T>('sql_batch', { db: database.path, statements, select: select ?? null }),
        }) as DbHandle;
      },
    },
    events: {
      listen(event, handler) {
        // The push plugin exists only in mobile builds; these names subscribe to nothing here.
        if (event === 'push-token' || event === 'push-foreground') return Promise.resolve(() => undefined);
        return listen(event, handler);
      },
    },
    http,
    appInfo: { version: () => appVersion() },
    notifications: createAppNotifications(),
  };
}

const webHost: NativeHost = {
  kind: 'web',
  native: (command) => Promise.reject(noHost(`run native command ${command}`)),
  kv: { load: (file) => Promise.reject(noHost(`open document ${file}`)) },
  sql: { load: (db) => Promise.reject(noHost(`open database ${db}`)) },
  events: { listen: async () => () => undefined },
  http: { fetch: (input, init) => globalThis.fetch(input, init) },
  appInfo: { version: () => Promise.reject(noHost('read the app version')) },
  notifications: createWebNotifications(),
};

/** The application host, built on first use for the internals object the shell injected. */
let appHost: { internals: ShellInternals; host: NativeHost } | null = null;

/**
 * Chosen on every call: the application host exactly while the shell's internals object exists.
 * The host belongs to that object; a new one (a test's fresh shell) gets a host of its own.
 */
export function getHost(): NativeHost {
  const internals = getInternals();
  if (!internals) return webHost;
  if (appHost?.internals !== internals) appHost = { internals, host: createAppHost() };
  return appHost.host;
}

export function hostKind(): HostKind {
  return getHost().kind;
}

export function hasNativeHost(): boolean {
  return hostKind() !== 'web';
}

// Capabilities: web defaults until the first refresh, then whatever the native side answered.

export const capabilitiesStore = createStore<{ capabilities: PlatformCapabilities }>(() => ({
  capabilities: { ...WEB_CAPABILITIES },
}));
const capabilityListeners = new Set<() => void>();

export function getCapabilities(): PlatformCapabilities {
  return capabilitiesStore.getState().capabilities;
}

export async function refreshCapabilities(): Promise<PlatformCapabilities> {
  if (!hasNativeHost()) return getCapabilities();
  try {
    const answer = await getHost().native<PlatformCapabilities>('platform_capabilities');
    if (answer && typeof answer === 'object')
      capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, ...answer } });
  } catch {
    // the previous record stays
  }
  for (const listener of [...capabilityListeners]) {
    try {
      listener();
    } catch (error) {
      console.error('[host] capabilities listener failed', error);
    }
  }
  return getCapabilities();
}

export async function resolvePlatformOs(): Promise<string> {
  if (getCapabilities().os === 'web' && hasNativeHost()) await refreshCapabilities();
  return getCapabilities().os;
}

export function onCapabilitiesChange(listener: () => void): () => void {
  capabilityListeners.add(listener);
  return () => {
    capabilityListeners.delete(listener);
  };
}

/** Re-reads the record whenever the native side reports that the machine changed. */
export function watchCapabilityChanges(): Promise<Unlisten> {
  if (!hasNativeHost()) return Promise.resolve(() => undefined);
  return getHost().events.listen(CAPABILITIES_CHANGED_EVENT, () => {
    void refreshCapabilities();
  });
}
