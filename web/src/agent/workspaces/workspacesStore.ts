/** The workspaces document: every workspace with its directories and security, and the current one. */
import { isSameOrInside, normalizePathKey, normalizePathSlashes } from '../../core/workspace/paths';
import { t } from '../../core/i18n/i18n';
import { defaultWorkspaceName } from '../../core/workspace/workspaces';
import type { HookEngine } from '../hooks';
import { NoWorkspaceError, type AgentWorkspace, type ApprovalMode } from '../tools/context';
import type { DocStore, SessionMeta } from './sessionMeta';
import type { SecuritySettings, StoredRoot, StoredWorkspace, WorkspacesDoc } from './workspaceRecords';

export type { SecuritySettings, StoredRoot, StoredWorkspace, WorkspacesDoc } from './workspaceRecords';

export const DEFAULT_SECURITY: SecuritySettings = {
  approvalMode: 'ask',
  sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
};

export type WorkspaceErrorCode =
  | 'needOneRoot'
  | 'duplicateRoot'
  | 'nestedRoots'
  | 'rootMissing'
  | 'keepOneRoot'
  | 'notARoot'
  | 'keepOneActive'
  | 'remoteWriteForbidden';
const ERROR_CODES: readonly WorkspaceErrorCode[] = [
  'needOneRoot',
  'duplicateRoot',
  'nestedRoots',
  'rootMissing',
  'keepOneRoot',
  'notARoot',
  'keepOneActive',
  'remoteWriteForbidden',
];

/** A coded failure of a workspace operation; the message is the interface-language text. */
export class WorkspaceError extends Error {
  constructor(
    readonly code: WorkspaceErrorCode,
    readonly params: Record<string, string> = {},
  ) {
    super(t(`workspaces:errors.${code}`, params));
    this.name = 'WorkspaceError';
  }
}

export function workspaceErrorOf(
  error: unknown,
): { code: WorkspaceErrorCode; params: Record<string, string> } | undefined {
  if (!error || typeof error !== 'object') return undefined;
  const { code, params } = error as { code?: unknown; params?: unknown };
  if (typeof code !== 'string' || !ERROR_CODES.includes(code as WorkspaceErrorCode)) return undefined;
  return {
    code: code as WorkspaceErrorCode,
    params: params && typeof params === 'object' ? (params as Record<string, string>) : {},
  };
}

export function normalizeSecurity(value: unknown): SecuritySettings {
  const record = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const mode = String(record.approvalMode ?? '');
  const approvalMode: ApprovalMode = mode === 'auto' || mode === 'trusted' ? 'auto' : mode === 'full' ? 'full' : 'ask';
  const sandbox = (record.sandbox && typeof record.sandbox === 'object' ? record.sandbox : {}) as Record<
    string,
    unknown
  >;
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
    const rawRoots = Array.isArray(w.roots)
      ? w.roots
      : typeof w.path === 'string' && w.path
        ? [{ path: w.path, addedAt: w.createdAt }]
        : [];
    for (const r of rawRoots) {
      if (!r || typeof r !== 'object' || typeof (r as StoredRoot).path !== 'string' || !(r as StoredRoot).path)
        continue;
      const key = normalizePathKey((r as StoredRoot).path);
      if (seen.has(key)) continue;
      seen.add(key);
      const name = typeof (r as StoredRoot).name === 'string' ? (r as StoredRoot).name!.trim() : '';
      roots.push({
        path: (r as StoredRoot).path,
        ...(name ? { name } : {}),
        addedAt: typeof (r as StoredRoot).addedAt === 'number' ? (r as StoredRoot).addedAt : now,
      });
    }
    if (!roots.length) {
      console.warn(`[workspaces] workspace ${String(w.id ?? '')} has no directories; ignored`);
      return;
    }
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
  doc.currentId = active.some((w) => w.id === current) ? current : (active[0]?.id ?? '');
  return doc;
}

export function validateRoots(paths: string[]): string[] {
  const cleaned = paths.map((p) => normalizePathSlashes(String(p ?? '').trim())).filter(Boolean);
  if (!cleaned.length) throw new WorkspaceError('needOneRoot');
  for (let i = 0; i < cleaned.length; i += 1) {
    for (let j = i + 1; j < cleaned.length; j += 1) {
      const a = cleaned[i]!;
      const b = cleaned[j]!;
      if (normalizePathKey(a) === normalizePathKey(b)) throw new WorkspaceError('duplicateRoot', { path: b });
      if (isSameOrInside(a, b) || isSameOrInside(b, a)) {
        throw new WorkspaceError('nestedRoots', { a, b });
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

/** A document that holds workspaces in either schema. */
function hasWorkspaces(value: unknown): boolean {
  return (
    !!value &&
    typeof value === 'object' &&
    Array.isArray((value as { workspaces?: unknown }).workspaces) &&
    (value as { workspaces: unknown[] }).workspaces.length > 0
  );
}

function isSchema2(value: unknown): boolean {
  return !!value && typeof value === 'object' && (value as { schemaVersion?: unknown }).schemaVersion === 2;
}

/** Display order: pinned first (newer pin first), then the manual order, then creation. */
export function sortWorkspaces<T extends { pinnedAt?: number; sortIndex: number; createdAt: number }>(list: T[]): T[] {
  return [...list].sort((a, b) => {
    const pa = a.pinnedAt !== undefined;
    const pb = b.pinnedAt !== undefined;
    if (pa !== pb) return pa ? -1 : 1;
    if (pa && pb && a.pinnedAt !== b.pinnedAt) return b.pinnedAt! - a.pinnedAt!;
    return a.sortIndex - b.sortIndex || a.createdAt - b.createdAt;
  });
}

/** The other device's workspaces, while this page controls it. */
export interface RemoteWorkspacesBackend {
  doc(): Promise<unknown>;
  op(name: string, args: unknown[]): Promise<unknown>;
}

export interface WorkspacesStoreOptions {
  /** "workspaces-v2.json", key "doc". */
  store: DocStore;
  /** The schema-1 document ("workspaces.json"), read once when the new one does not exist. */
  legacyStore?: DocStore;
  meta: SessionMeta;
  /** The conversation row's workspace id; the database is the source of truth for bindings. */
  conversationWorkspace(sessionId: string): Promise<string | undefined>;
  setConversationWorkspace(sessionId: string, workspaceId: string): Promise<void>;
  /** Assigns a workspace to conversations without one; answers the ids it assigned. */
  backfillConversations?(workspaceId: string): Promise<string[]>;
  /** Lists a new directory; rejects when it is missing or unreadable. */
  probeDir?(path: string): Promise<void>;
  hooks?: () => HookEngine | null;
  now?: () => number;
}

type Patch = { path?: string; name?: string; security?: SecuritySettings | null };

export class WorkspacesStore {
  private doc: WorkspacesDoc | null = null;
  private listeners = new Set<() => void>();
  private bindings = new Map<string, string>();
  private lookups = new Map<string, Promise<string | undefined>>();
  /** Operations run one after another, so two changes never overwrite each other. */
  private queue: Promise<unknown> = Promise.resolve();
  private remote: RemoteWorkspacesBackend | null = null;
  private generation = 0;
  private configChangeInFlight = false;

  constructor(private readonly options: WorkspacesStoreOptions) {}

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  private async current(): Promise<WorkspacesDoc> {
    if (this.doc) return this.doc;
    if (this.remote) {
      const generation = this.generation;
      try {
        const doc = normalizeDoc(await this.remote.doc(), this.now());
        if (generation === this.generation) this.doc = doc;
        return doc;
      } catch {
        return normalizeDoc(null, this.now());
      }
    }
    const stored = await this.options.store.load().catch(() => null);
    if (isSchema2(stored) || hasWorkspaces(stored)) {
      this.doc = normalizeDoc(stored, this.now());
      return this.doc;
    }
    const legacy = this.options.legacyStore ? await this.options.legacyStore.load().catch(() => null) : null;
    if (hasWorkspaces(legacy)) {
      const migrated = normalizeDoc(legacy, this.now());
      this.doc = migrated;
      await this.options.store.save(migrated).catch(() => undefined);
      return migrated;
    }
    this.doc = normalizeDoc(null, this.now());
    return this.doc;
  }

  async loadWorkspaces(): Promise<WorkspacesDoc> {
    return structuredClone(await this.current());
  }

  async getWorkspace(id: string): Promise<StoredWorkspace | undefined> {
    const found = (await this.current()).workspaces.find((w) => w.id === id);
    return found ? structuredClone(found) : undefined;
  }

  async currentWorkspace(): Promise<StoredWorkspace | undefined> {
    const doc = await this.current();
    const found = doc.workspaces.find((w) => w.id === doc.currentId);
    return found ? structuredClone(found) : undefined;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  subscribeWorkspaces = (listener: () => void) => this.subscribe(listener);

  async reloadWorkspaces(): Promise<WorkspacesDoc> {
    this.doc = null;
    const doc = await this.current();
    this.notify();
    return structuredClone(doc);
  }

  /** Remote mode: every read and operation goes to the controlled device; null returns to local. */
  setRemoteWorkspaces(backend: RemoteWorkspacesBackend | null): void {
    this.remote = backend;
    this.doc = null;
    this.generation += 1;
    this.notify();
  }

  private async forward<T>(name: string, args: unknown[]): Promise<T> {
    const answer = await this.remote!.op(name, args);
    this.doc = null;
    await this.current();
    this.notify();
    return answer as T;
  }

  private serial<T>(operation: (doc: WorkspacesDoc) => Promise<T> | T): Promise<T> {
    const run = this.queue.then(async () => {
      if (this.remote) throw new WorkspaceError('remoteWriteForbidden');
      const doc = structuredClone(await this.current());
      const result = await operation(doc);
      await this.options.store.save(doc);
      this.doc = doc;
      this.notify();
      return result;
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async probe(paths: string[]): Promise<void> {
    if (!this.options.probeDir) return;
    for (const root of paths) {
      if (root.startsWith('web')) continue;
      await this.options.probeDir(root).catch((error: unknown) => {
        const reason = error instanceof Error ? error.message : String(error);
        if (/NOT_SUPPORTED/.test(reason)) return;
        throw new WorkspaceError('rootMissing', { path: root, reason });
      });
    }
  }

  private fireHook(
    event: 'WorkspaceSwitched' | 'ConfigChange',
    context: Record<string, unknown>,
    payload: Record<string, unknown>,
  ): void {
    const hooks = this.options.hooks?.();
    if (!hooks) return;
    void hooks.dispatch(event, { context: { sessionId: '', ...context }, payload }).catch(() => null);
  }

  /** One ConfigChange in flight at a time; one raised meanwhile is dropped. */
  private configChanged(workspace: StoredWorkspace | undefined, detail: string): void {
    const hooks = this.options.hooks?.();
    if (!hooks || this.configChangeInFlight) return;
    this.configChangeInFlight = true;
    const root = workspace?.roots[0]?.path;
    void hooks
      .dispatch('ConfigChange', {
        matchValue: 'workspace',
        context: { sessionId: '', ...(root ? { workspaceRoot: root } : {}) },
        payload: { config_kind: 'workspace', detail },
      })
      .catch(() => null)
      .finally(() => {
        this.configChangeInFlight = false;
      });
  }

  createWorkspace(paths: string[], name?: string): Promise<StoredWorkspace> {
    if (this.remote) return this.forward('createWorkspace', [paths, name]);
    return this.serial(async (doc) => {
      const roots = validateRoots(paths);
      const keys = roots.map(normalizePathKey).sort().join('\n');
      const existing = doc.workspaces.find(
        (w) =>
          w.roots
            .map((r) => normalizePathKey(r.path))
            .sort()
            .join('\n') === keys,
      );
      if (existing) {
        doc.currentId = existing.id;
        return structuredClone(existing);
      }
      await this.probe(roots);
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

  async setCurrentWorkspace(id: string): Promise<void> {
    if (this.remote) return this.forward('setCurrentWorkspace', [id]);
    let switched: { from: StoredWorkspace | undefined; to: StoredWorkspace } | undefined;
    await this.serial((doc) => {
      const target = doc.workspaces.find((w) => w.id === id && w.archivedAt === undefined);
      if (!target || doc.currentId === id) return;
      switched = { from: doc.workspaces.find((w) => w.id === doc.currentId), to: target };
      doc.currentId = id;
    });
    if (!switched) return;
    const describe = (w: StoredWorkspace | undefined) =>
      w ? { id: w.id, name: w.name, path: w.roots[0]?.path ?? '', roots: w.roots.map((r) => r.path) } : null;
    this.fireHook(
      'WorkspaceSwitched',
      {
        workspaceId: switched.to.id,
        workspaceRoot: switched.to.roots[0]?.path,
        workspaceRoots: switched.to.roots.map((r) => r.path),
      },
      { from: describe(switched.from), to: describe(switched.to) },
    );
  }

  private edit<T>(
    name: string,
    args: unknown[],
    id: string,
    change: (workspace: StoredWorkspace, doc: WorkspacesDoc) => Promise<T> | T,
  ): Promise<T | undefined> {
    if (this.remote) return this.forward(name, args);
    return this.serial(async (doc) => {
      const workspace = doc.workspaces.find((w) => w.id === id);
      if (!workspace) return undefined;
      const result = await change(workspace, doc);
      return result;
    });
  }

  addWorkspaceRoot(id: string, path: string, options: { name?: string } = {}): Promise<StoredWorkspace | undefined> {
    return this.edit('addWorkspaceRoot', [id, path, options], id, async (workspace) => {
      const all = validateRoots([...workspace.roots.map((r) => r.path), path]);
      const added = all[all.length - 1]!;
      await this.probe([added]);
      const name = options.name?.trim();
      workspace.roots.push({ path: added, ...(name ? { name } : {}), addedAt: this.now() });
      return structuredClone(workspace);
    });
  }

  removeWorkspaceRoot(id: string, path: string): Promise<StoredWorkspace | undefined> {
    return this.edit('removeWorkspaceRoot', [id, path], id, (workspace) => {
      const key = normalizePathKey(path);
      const index = workspace.roots.findIndex((r) => normalizePathKey(r.path) === key);
      if (index < 0) return structuredClone(workspace);
      if (workspace.roots.length === 1) throw new WorkspaceError('keepOneRoot');
      workspace.roots.splice(index, 1);
      return structuredClone(workspace);
    });
  }

  moveWorkspaceRoot(id: string, path: string, delta: number): Promise<StoredWorkspace | undefined> {
    return this.edit('moveWorkspaceRoot', [id, path, delta], id, (workspace) => {
      const index = this.rootIndex(workspace, path);
      const target = index + Math.sign(delta);
      if (target < 0 || target >= workspace.roots.length) return structuredClone(workspace);
      const [root] = workspace.roots.splice(index, 1);
      workspace.roots.splice(target, 0, root!);
      return structuredClone(workspace);
    });
  }

  setPrimaryRoot(id: string, path: string): Promise<StoredWorkspace | undefined> {
    return this.edit('setPrimaryRoot', [id, path], id, (workspace) => {
      const index = this.rootIndex(workspace, path);
      const [root] = workspace.roots.splice(index, 1);
      workspace.roots.unshift(root!);
      return structuredClone(workspace);
    });
  }

  renameWorkspaceRoot(id: string, path: string, name: string): Promise<StoredWorkspace | undefined> {
    return this.edit('renameWorkspaceRoot', [id, path, name], id, (workspace) => {
      const root = workspace.roots[this.rootIndex(workspace, path)]!;
      const trimmed = name.trim();
      if (trimmed) root.name = trimmed;
      else delete root.name;
      return structuredClone(workspace);
    });
  }

  private rootIndex(workspace: StoredWorkspace, path: string): number {
    const key = normalizePathKey(path);
    const index = workspace.roots.findIndex((r) => normalizePathKey(r.path) === key);
    if (index < 0) throw new WorkspaceError('notARoot', { path });
    return index;
  }

  private async replaceFirst(workspace: StoredWorkspace, path: string): Promise<void> {
    const cleaned = normalizePathSlashes(path.trim());
    if (workspace.roots[0] && normalizePathKey(workspace.roots[0].path) === normalizePathKey(cleaned)) return;
    const roots = validateRoots([cleaned, ...workspace.roots.slice(1).map((r) => r.path)]);
    await this.probe([roots[0]!]);
    workspace.roots[0] = { path: roots[0]!, addedAt: this.now() };
    // A new primary directory follows the default security settings again.
    delete workspace.security;
  }

  replaceFirstRoot(id: string, path: string): Promise<StoredWorkspace | undefined> {
    return this.edit('replaceFirstRoot', [id, path], id, async (workspace) => {
      await this.replaceFirst(workspace, path);
      return structuredClone(workspace);
    });
  }

  setWorkspacePinned(id: string, pinned: boolean): Promise<StoredWorkspace | undefined> {
    return this.edit('setWorkspacePinned', [id, pinned], id, (workspace) => {
      if (pinned) workspace.pinnedAt = this.now();
      else delete workspace.pinnedAt;
      return structuredClone(workspace);
    });
  }

  setWorkspaceArchived(
    id: string,
    archived: boolean,
    options: { nextCurrentId?: string } = {},
  ): Promise<StoredWorkspace | undefined> {
    return this.edit('setWorkspaceArchived', [id, archived, options], id, (workspace, doc) => {
      if ((workspace.archivedAt !== undefined) === archived) return structuredClone(workspace);
      if (!archived) {
        delete workspace.archivedAt;
        return structuredClone(workspace);
      }
      const remaining = doc.workspaces.filter((w) => w.id !== id && w.archivedAt === undefined);
      if (!remaining.length) throw new WorkspaceError('keepOneActive');
      workspace.archivedAt = this.now();
      if (doc.currentId === id) {
        const next = remaining.find((w) => w.id === options.nextCurrentId) ?? sortWorkspaces(remaining)[0]!;
        doc.currentId = next.id;
      }
      return structuredClone(workspace);
    });
  }

  moveWorkspace(id: string, delta: number): Promise<void> {
    if (this.remote) return this.forward('moveWorkspace', [id, delta]);
    return this.serial((doc) => {
      const ordered = sortWorkspaces(doc.workspaces);
      const index = ordered.findIndex((w) => w.id === id);
      if (index < 0 || !delta) return;
      const target = index + Math.sign(delta);
      const moving = ordered[index]!;
      const other = ordered[target];
      // Never across the border between pinned and unpinned workspaces.
      if (!other || (other.pinnedAt !== undefined) !== (moving.pinnedAt !== undefined)) return;
      ordered.splice(index, 1);
      ordered.splice(target, 0, moving);
      ordered.forEach((w, i) => {
        w.sortIndex = i;
      });
    });
  }

  updateWorkspace(id: string, patch: Patch): Promise<StoredWorkspace | undefined> {
    let changedSecurity: StoredWorkspace | undefined;
    const result = this.edit('updateWorkspace', [id, patch], id, async (workspace) => {
      if (patch.path !== undefined) await this.replaceFirst(workspace, patch.path);
      const name = patch.name?.trim();
      if (name) workspace.name = name;
      if (patch.security !== undefined) {
        if (patch.security === null) delete workspace.security;
        else workspace.security = normalizeSecurity(patch.security);
        changedSecurity = structuredClone(workspace);
      }
      return structuredClone(workspace);
    });
    return result.then((workspace) => {
      if (changedSecurity)
        this.configChanged(changedSecurity, `Security settings of workspace "${changedSecurity.name}" changed`);
      return workspace;
    });
  }

  async setWorkspaceDefaults(security: SecuritySettings): Promise<void> {
    if (this.remote) return this.forward('setWorkspaceDefaults', [security]);
    await this.serial((doc) => {
      doc.defaults = normalizeSecurity(security);
    });
    this.configChanged(
      undefined,
      'Global default security settings changed (every workspace without its own settings follows)',
    );
  }

  /** The workspace's own settings become its effective ones with the change applied. */
  async pinWorkspaceSecurity(id: string, partial: Partial<SecuritySettings>): Promise<StoredWorkspace | undefined> {
    const workspace = await this.edit('pinWorkspaceSecurity', [id, partial], id, (w, doc) => {
      const effective = normalizeSecurity(w.security ?? doc.defaults);
      w.security = normalizeSecurity({
        ...effective,
        ...partial,
        sandbox: { ...effective.sandbox, ...(partial.sandbox ?? {}) },
      });
      return structuredClone(w);
    });
    if (workspace) this.configChanged(workspace, `Approval mode of workspace "${workspace.name}" was pinned as custom`);
    return workspace;
  }

  updateSecurity(id: string, security: SecuritySettings | null): Promise<StoredWorkspace | undefined> {
    return this.updateWorkspace(id, { security });
  }

  /** Pins the workspace's own approval mode, e.g. after "remember" in an approval prompt. */
  async pinApprovalMode(id: string, mode: ApprovalMode): Promise<void> {
    await this.pinWorkspaceSecurity(id, { approvalMode: mode });
  }

  removeWorkspace(id: string): Promise<void> {
    if (this.remote) return this.forward('removeWorkspace', [id]);
    return this.serial((doc) => {
      doc.workspaces = doc.workspaces.filter((w) => w.id !== id);
      if (doc.currentId === id) doc.currentId = doc.workspaces.find((w) => w.archivedAt === undefined)?.id ?? '';
    });
  }

  async workspaceSecurity(id: string): Promise<SecuritySettings> {
    const doc = await this.current();
    return structuredClone(doc.workspaces.find((w) => w.id === id)?.security ?? doc.defaults);
  }

  private bindingOf(sessionId: string): Promise<string | undefined> {
    const cached = this.bindings.get(sessionId);
    if (cached) return Promise.resolve(cached);
    // One database lookup in flight per session.
    let lookup = this.lookups.get(sessionId);
    if (!lookup) {
      lookup = this.options
        .conversationWorkspace(sessionId)
        .catch(() => undefined)
        .then((fromDb) => {
          this.lookups.delete(sessionId);
          if (fromDb) this.bindings.set(sessionId, fromDb);
          return fromDb;
        });
      this.lookups.set(sessionId, lookup);
    }
    return lookup.then((fromDb) => fromDb ?? this.options.meta.sessionWorkspaceId(sessionId));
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
      security: {
        approvalMode: security.approvalMode,
        sandboxMode: security.sandbox.mode,
        readScope: security.sandbox.readScope,
      },
    };
  }

  async requireSessionWorkspace(sessionId: string): Promise<AgentWorkspace> {
    const workspace = await this.resolveSessionWorkspace(sessionId);
    if (!workspace) throw new NoWorkspaceError();
    return workspace;
  }

  async requireSessionWorkspacePath(sessionId: string): Promise<string> {
    return (await this.requireSessionWorkspace(sessionId)).roots[0]!.path;
  }

  async requireProjectRoot(sessionId: string, root: string | undefined, what: string): Promise<string> {
    return pickProjectRoot(await this.requireSessionWorkspace(sessionId), root, what);
  }

  /** Binds only a session without a binding; the database row is written as the lasting record. */
  async bindSessionWorkspace(sessionId: string, workspaceId: string): Promise<void> {
    if (await this.bindingOf(sessionId)) return;
    this.bindings.set(sessionId, workspaceId);
    await this.options.meta.setSessionWorkspaceId(sessionId, workspaceId);
    await this.options.setConversationWorkspace(sessionId, workspaceId).catch(() => undefined);
  }

  /**
   * Sessions whose rows were moved to another workspace: the cached binding follows at once, so a
   * running turn takes the new workspace's scope from its next resolution.
   */
  async noteSessionsMoved(sessionIds: string[], workspaceId: string): Promise<void> {
    for (const sessionId of sessionIds) {
      this.bindings.set(sessionId, workspaceId);
      await this.options.meta.setSessionWorkspaceId(sessionId, workspaceId);
    }
  }

  /** At start-up: conversations and meta records without a workspace get the current one. */
  async backfillWorkspaceOwnership(): Promise<void> {
    if (this.remote) return;
    const current = (await this.current()).currentId;
    if (!current) return;
    const imported = (await this.options.backfillConversations?.(current).catch(() => [] as string[])) ?? [];
    this.bindings.clear();
    await this.options.meta.backfillSessionWorkspaces(current, imported);
  }

  _clearWorkspaceBindingCache(): void {
    this.bindings.clear();
  }
}

/** The directory a project-level operation belongs to. */
export function pickProjectRoot(
  workspace: Pick<AgentWorkspace, 'roots'>,
  root: string | undefined,
  what: string,
): string {
  const dirs = workspace.roots.map((r) => r.path);
  const given = root?.trim();
  if (dirs.length === 1) {
    if (given && normalizePathKey(given) !== normalizePathKey(dirs[0]!))
      throw new Error(`\`root\` must be this workspace's directory ${dirs[0]}, got "${given}".`);
    return dirs[0]!;
  }
  if (given) {
    const match = dirs.find((d) => normalizePathKey(d) === normalizePathKey(given));
    if (match) return match;
  }
  const list = dirs.map((d) => `- ${d}`).join('\n');
  if (given) throw new Error(`\`root\` must be exactly one of this workspace's directories, got "${given}".\n${list}`);
  throw new Error(
    `This workspace has ${dirs.length} directories; say which one ${what} belongs to with \`root\` (an absolute path from this list):\n${list}`,
  );
}
