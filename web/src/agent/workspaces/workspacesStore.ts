/** The workspaces document: every workspace with its directories and security, and the current one. */
import { isSameOrInside, normalizePathKey, normalizePathSlashes } from '../../core/workspace/paths';
import { defaultWorkspaceName } from '../../core/workspace/workspaces';
import { NoWorkspaceError, type AgentWorkspace, type ApprovalMode, type ReadScope, type SandboxMode } from '../tools/context';
import type { DocStore, SessionMeta } from './sessionMeta';

export interface SecuritySettings {
  approvalMode: ApprovalMode;
  sandbox: { mode: SandboxMode; readScope: ReadScope; extraWritable: string[]; extraDeny: string[] };
}

export interface StoredRoot {
  path: string;
  name?: string;
  addedAt: number;
}

export interface StoredWorkspace {
  id: string;
  name: string;
  roots: StoredRoot[];
  createdAt: number;
  security?: SecuritySettings;
  sortIndex: number;
  pinnedAt?: number;
  archivedAt?: number;
}

export interface WorkspacesDoc {
  schemaVersion: 2;
  workspaces: StoredWorkspace[];
  currentId: string;
  defaults: SecuritySettings;
}

export const DEFAULT_SECURITY: SecuritySettings = {
  approvalMode: 'ask',
  sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
};

export class WorkspaceError extends Error {
  constructor(
    readonly code: 'needOneRoot' | 'duplicateRoot' | 'nestedRoots' | 'rootMissing' | 'keepOneRoot' | 'notARoot' | 'keepOneActive' | 'remoteWriteForbidden',
    message: string,
    readonly params: Record<string, string> = {},
  ) {
    super(message);
  }
}

export function normalizeSecurity(value: unknown): SecuritySettings {
  const record = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const mode = String(record.approvalMode ?? '');
  const approvalMode: ApprovalMode = mode === 'auto' || mode === 'trusted' ? 'auto' : mode === 'full' ? 'full' : 'ask';
  const sandbox = (record.sandbox && typeof record.sandbox === 'object' ? record.sandbox : {}) as Record<string, unknown>;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  return {
    approvalMode,
    sandbox: {
      mode: sandbox.mode === 'readOnly' || sandbox.mode === 'full' ? sandbox.mode : 'workspace',
      readScope: sandbox.readScope === 'workspaceAndSystem' ? 'workspaceAndSystem' : 'all',
      extraWritable: list(sandbox.extraWritable),
      extraDeny: list(sandbox.extraDeny),
    },
  };
}

function emptyDoc(): WorkspacesDoc {
  return { schemaVersion: 2, workspaces: [], currentId: '', defaults: structuredClone(DEFAULT_SECURITY) };
}

export function normalizeDoc(value: unknown, now: number): WorkspacesDoc {
  const record = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const doc = emptyDoc();
  doc.defaults = normalizeSecurity(record.defaults);
  const list = Array.isArray(record.workspaces) ? record.workspaces : [];
  list.forEach((raw, position) => {
    if (!raw || typeof raw !== 'object') return;
    const w = raw as Record<string, unknown>;
    const seen = new Set<string>();
    const roots: StoredRoot[] = [];
    const rawRoots = Array.isArray(w.roots) ? w.roots : typeof w.path === 'string' && w.path ? [{ path: w.path, addedAt: w.createdAt }] : [];
    for (const r of rawRoots) {
      if (!r || typeof r !== 'object' || typeof (r as StoredRoot).path !== 'string' || !(r as StoredRoot).path) continue;
      const key = normalizePathKey((r as StoredRoot).path);
      if (seen.has(key)) continue;
      seen.add(key);
      const name = typeof (r as StoredRoot).name === 'string' ? (r as StoredRoot).name!.trim() : '';
      roots.push({ path: (r as StoredRoot).path, ...(name ? { name } : {}), addedAt: typeof (r as StoredRoot).addedAt === 'number' ? (r as StoredRoot).addedAt : now });
    }
    if (!roots.length) return;
    const workspace: StoredWorkspace = {
      id: String(w.id ?? ''),
      name: typeof w.name === 'string' && w.name.trim() ? w.name.trim() : defaultWorkspaceName(roots),
      roots,
      createdAt: typeof w.createdAt === 'number' ? w.createdAt : now,
      sortIndex: typeof w.sortIndex === 'number' ? w.sortIndex : position,
    };
    if (w.security) workspace.security = normalizeSecurity(w.security);
    if (typeof w.pinnedAt === 'number') workspace.pinnedAt = w.pinnedAt;
    if (typeof w.archivedAt === 'number') workspace.archivedAt = w.archivedAt;
    doc.workspaces.push(workspace);
  });
  const current = typeof record.currentId === 'string' ? record.currentId : '';
  const active = doc.workspaces.filter((w) => w.archivedAt === undefined);
  doc.currentId = active.some((w) => w.id === current) ? current : active[0]?.id ?? '';
  return doc;
}

export function validateRoots(paths: string[]): string[] {
  const cleaned = paths.map((p) => normalizePathSlashes(String(p ?? '').trim())).filter(Boolean);
  if (!cleaned.length) throw new WorkspaceError('needOneRoot', 'At least one directory is required');
  for (let i = 0; i < cleaned.length; i += 1) {
    for (let j = i + 1; j < cleaned.length; j += 1) {
      const a = cleaned[i]!;
      const b = cleaned[j]!;
      if (normalizePathKey(a) === normalizePathKey(b)) throw new WorkspaceError('duplicateRoot', `Duplicate directory: ${b}`, { path: b });
      if (isSameOrInside(a, b) || isSameOrInside(b, a)) {
        throw new WorkspaceError('nestedRoots', `Directories can't be nested: ${a} and ${b}. When one already contains the other, add only the outer one.`, { a, b });
      }
    }
  }
  return cleaned;
}

const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';
function newWorkspaceId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => ID_CHARS[b % ID_CHARS.length]).join('');
}

export interface WorkspacesStoreOptions {
  store: DocStore;
  meta: SessionMeta;
  /** The conversation row's workspace id; the database is the source of truth for bindings. */
  conversationWorkspace(sessionId: string): Promise<string | undefined>;
  setConversationWorkspace(sessionId: string, workspaceId: string): Promise<void>;
  /** Lists a new directory; rejects when it is missing or unreadable. */
  probeDir?(path: string): Promise<void>;
  now?: () => number;
}

export class WorkspacesStore {
  private doc: WorkspacesDoc | null = null;
  private listeners = new Set<() => void>();
  private bindings = new Map<string, string>();
  /** Operations run one after another, so two changes never overwrite each other. */
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly options: WorkspacesStoreOptions) {}

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  private async current(): Promise<WorkspacesDoc> {
    if (!this.doc) {
      const stored = await this.options.store.load().catch(() => null);
      this.doc = normalizeDoc(stored, this.now());
    }
    return this.doc;
  }

  async loadWorkspaces(): Promise<WorkspacesDoc> {
    return structuredClone(await this.current());
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private serial<T>(operation: (doc: WorkspacesDoc) => Promise<T> | T): Promise<T> {
    const run = this.queue.then(async () => {
      const doc = structuredClone(await this.current());
      const result = await operation(doc);
      await this.options.store.save(doc);
      this.doc = doc;
      for (const listener of this.listeners) listener();
      return result;
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  createWorkspace(paths: string[], name?: string): Promise<StoredWorkspace> {
    return this.serial(async (doc) => {
      const roots = validateRoots(paths);
      const keys = roots.map(normalizePathKey).sort().join('\n');
      const existing = doc.workspaces.find((w) => w.roots.map((r) => normalizePathKey(r.path)).sort().join('\n') === keys);
      if (existing) {
        doc.currentId = existing.id;
        return structuredClone(existing);
      }
      for (const root of roots) {
        if (!root.startsWith('web') && this.options.probeDir) {
          await this.options.probeDir(root).catch((error: unknown) => {
            const reason = error instanceof Error ? error.message : String(error);
            throw new WorkspaceError('rootMissing', `Directory missing or inaccessible: ${root} (${reason})`, { path: root, reason });
          });
        }
      }
      const now = this.now();
      const stored = roots.map((path) => ({ path, addedAt: now }));
      const workspace: StoredWorkspace = {
        id: newWorkspaceId(),
        name: name?.trim() || defaultWorkspaceName(stored),
        roots: stored,
        createdAt: now,
        sortIndex: doc.workspaces.length ? Math.max(...doc.workspaces.map((w) => w.sortIndex)) + 1 : 0,
      };
      doc.workspaces.push(workspace);
      doc.currentId = workspace.id;
      return structuredClone(workspace);
    });
  }

  setCurrentWorkspace(id: string): Promise<void> {
    return this.serial((doc) => {
      if (doc.workspaces.some((w) => w.id === id && w.archivedAt === undefined)) doc.currentId = id;
    });
  }

  updateSecurity(id: string, security: SecuritySettings | null): Promise<void> {
    return this.serial((doc) => {
      const workspace = doc.workspaces.find((w) => w.id === id);
      if (!workspace) return;
      if (security === null) delete workspace.security;
      else workspace.security = normalizeSecurity(security);
    });
  }

  /** Pins the workspace's own approval mode, e.g. after "remember" in an approval prompt. */
  pinApprovalMode(id: string, mode: ApprovalMode): Promise<void> {
    return this.serial((doc) => {
      const workspace = doc.workspaces.find((w) => w.id === id);
      if (!workspace) return;
      workspace.security = { ...normalizeSecurity(workspace.security ?? doc.defaults), approvalMode: mode };
    });
  }

  removeWorkspace(id: string): Promise<void> {
    return this.serial((doc) => {
      doc.workspaces = doc.workspaces.filter((w) => w.id !== id);
      if (doc.currentId === id) doc.currentId = doc.workspaces.find((w) => w.archivedAt === undefined)?.id ?? '';
    });
  }

  async workspaceSecurity(id: string): Promise<SecuritySettings> {
    const doc = await this.current();
    return structuredClone(doc.workspaces.find((w) => w.id === id)?.security ?? doc.defaults);
  }

  private async bindingOf(sessionId: string): Promise<string | undefined> {
    const cached = this.bindings.get(sessionId);
    if (cached) return cached;
    const fromDb = await this.options.conversationWorkspace(sessionId).catch(() => undefined);
    if (fromDb) {
      this.bindings.set(sessionId, fromDb);
      return fromDb;
    }
    return this.options.meta.sessionWorkspaceId(sessionId);
  }

  async resolveSessionWorkspace(sessionId: string): Promise<AgentWorkspace | null> {
    const doc = await this.current();
    const find = (id: string | undefined) => (id ? doc.workspaces.find((w) => w.id === id) : undefined);
    let found = find(await this.bindingOf(sessionId));
    const hash = sessionId.indexOf('#', 1);
    if (!found && hash > 0) found = find(await this.bindingOf(sessionId.slice(0, hash)));
    if (!found) found = find(doc.currentId);
    if (!found) return null;
    const security = found.security ?? doc.defaults;
    return {
      id: found.id,
      name: found.name,
      roots: found.roots.map((r) => ({ path: r.path, ...(r.name ? { name: r.name } : {}) })),
      security: { approvalMode: security.approvalMode, sandboxMode: security.sandbox.mode, readScope: security.sandbox.readScope },
    };
  }

  async requireSessionWorkspace(sessionId: string): Promise<AgentWorkspace> {
    const workspace = await this.resolveSessionWorkspace(sessionId);
    if (!workspace) throw new NoWorkspaceError();
    return workspace;
  }

  /** Binds only a session without a binding; the database row is written as the lasting record. */
  async bindSessionWorkspace(sessionId: string, workspaceId: string): Promise<void> {
    if (await this.bindingOf(sessionId)) return;
    this.bindings.set(sessionId, workspaceId);
    await this.options.meta.setSessionWorkspaceId(sessionId, workspaceId);
    await this.options.setConversationWorkspace(sessionId, workspaceId).catch(() => undefined);
  }
}
