/**
 * The workspace inspector: what the agent will see in a workspace (rules, skills, MCP servers,
 * hooks, language servers) and the problems found on the way. Every section but the workspace
 * itself runs guarded, so one failing store marks only its own section.
 */
import type { ConversationRow } from '../../core/conversations/types';
import { callOn, localNative } from '../../core/host/callNative';
import { getCapabilities } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import { isSameOrInside } from '../../core/workspace/paths';
import { dirBaseName } from '../../core/workspace/workspaces';
import { loadMergedHooks, type MergedHooks } from '../hooks/hookFiles';
import { readMcpConfig } from '../mcp/mcpConfig';
import { loadProjectRules, nativeRuleReader, type ProjectRules } from '../prompt/projectRules';

import type { SecuritySettings, StoredRoot, StoredWorkspace, WorkspacesDoc } from '../workspaces/workspaceRecords';
import { normalizeSecurity } from '../workspaces/workspacesStore';

export type InspectionProblemKind =
  | 'section-failed'
  | 'root-missing'
  | 'nested-root'
  | 'rule-skipped'
  | 'skill-error'
  | 'skill-shadowed'
  | 'mcp-duplicate'
  | 'hooks-warning'
  | 'lsp-crashed';

export interface InspectionProblem {
  kind: InspectionProblemKind;
  root?: string;
  message: string;
}

export interface InspectedRoot {
  path: string;
  name?: string;
  exists: boolean;
  label: string;
}

export interface ProjectSkillEntry {
  id: string;
  name: string;
  root: string;
  enabled: boolean;
}

export interface SkillsSection {
  project: ProjectSkillEntry[];
  shadowed: { id: string; root: string; shadowedBy: string }[];
  errors: { path: string; reason: string }[];
  installedEnabled: number;
}

export interface McpServerEntry {
  name: string;
  source: string;
  state: string;
  toolCount: number;
  detail?: string;
}

export interface McpSection {
  servers: McpServerEntry[];
  perRoot: { root: string; names: string[] }[];
}

export interface HooksSection {
  project: { root: string; count: number; events: string[] }[];
  global: number;
  warnings: { path: string; messages: string[] }[];
}

export interface LspEntry {
  name: string;
  root: string;
  status: string;
  lastError?: string;
}

export interface WorkspaceInspection {
  workspace: {
    id: string;
    name: string;
    isCurrent: boolean;
    archived: boolean;
    pinned: boolean;
    roots: InspectedRoot[];
  };
  security: { effective: SecuritySettings; source: 'custom' | 'global'; enforced: boolean };
  rules: {
    files: { path: string; root: string; chars: number; truncated: boolean }[];
    totalChars: number;
    skipped: number;
  };
  skills: SkillsSection;
  mcp: McpSection;
  hooks: HooksSection;
  lsp: LspEntry[];
  sessions: { total: number; running: number };
  problems: InspectionProblem[];
  at: number;
}

/** A project skill as the skills store reads it, with what shadows it. */
export interface SkillsReading {
  project: ProjectSkillEntry[];
  shadowed: { id: string; root: string; shadowedBy: string }[];
  errors: { path: string; reason: string }[];
}

/** What the inspector reads; each store answers through its own function. */
export interface InspectorSources {
  loadWorkspaces(): Promise<WorkspacesDoc>;
  /** Rejects or answers false when the directory is missing or unreadable. */
  rootExists(path: string): Promise<boolean>;
  sandboxEnforced(): boolean;
  /** Language servers need shells (a desktop host). */
  shellsCanRun(): boolean;
  projectRules(roots: StoredRoot[]): Promise<ProjectRules>;
  /** The project skills of the roots, switched on or off as this workspace has them. */
  projectSkills(roots: StoredRoot[], workspaceId: string): Promise<SkillsReading>;
  /** How many installed skills are switched on (the skills store read afresh). */
  installedSkillsEnabled(): Promise<number>;
  /** The configured servers of the workspace and of each root, without connecting. */
  mcpCatalog(roots: StoredRoot[]): Promise<McpSection>;
  hooks(roots: StoredRoot[]): Promise<HooksSection>;
  languageServers(roots: StoredRoot[]): Promise<LspEntry[]>;
  sessions(workspaceId: string): Promise<{ total: number; running: number }>;
  now(): number;
}

export class InspectionError extends Error {}

const isWebRoot = (path: string) => path.startsWith('web-fs:') || path.startsWith('web://');

function problemText(key: string, params: Record<string, unknown>): string {
  return t(`workspaces:inspector.problem.${key}`, params);
}

function reasonOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function rootLabel(root: StoredRoot): string {
  return root.name?.trim() || dirBaseName(root.path);
}

/** Every pair of roots where one holds the other, the outer one first. */
function nestedPairs(roots: StoredRoot[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i < roots.length; i += 1) {
    for (let j = i + 1; j < roots.length; j += 1) {
      const a = roots[i]!.path;
      const b = roots[j]!.path;
      if (isSameOrInside(a, b)) pairs.push([a, b]);
      else if (isSameOrInside(b, a)) pairs.push([b, a]);
    }
  }
  return pairs;
}

/** Server names configured under more than one root; the earlier root wins. */
function mcpDuplicates(perRoot: { root: string; names: string[] }[]): InspectionProblem[] {
  const firstRoot = new Map<string, string>();
  const problems: InspectionProblem[] = [];
  for (const { root, names } of perRoot) {
    for (const name of new Set(names)) {
      const first = firstRoot.get(name);
      if (first === undefined) firstRoot.set(name, root);
      else
        problems.push({
          kind: 'mcp-duplicate',
          root,
          message: problemText('mcpDuplicate', { name, first, second: root }),
        });
    }
  }
  return problems;
}

export async function inspectWorkspace(workspaceId: string, sources: InspectorSources): Promise<WorkspaceInspection> {
  const doc = await sources.loadWorkspaces();
  const workspace: StoredWorkspace | undefined = doc.workspaces.find((w) => w.id === workspaceId);
  if (!workspace) throw new InspectionError(problemText('unknownWorkspace', { id: workspaceId }));

  const problems: InspectionProblem[] = [];
  const webOnly = workspace.roots.length > 0 && workspace.roots.every((r) => isWebRoot(r.path));
  const roots: InspectedRoot[] = [];
  for (const root of workspace.roots) {
    const exists = webOnly || (await sources.rootExists(root.path).catch(() => false));
    if (!exists)
      problems.push({
        kind: 'root-missing',
        root: root.path,
        message: problemText('rootMissing', { path: root.path }),
      });
    roots.push({ path: root.path, ...(root.name ? { name: root.name } : {}), exists, label: rootLabel(root) });
  }
  for (const [a, b] of nestedPairs(workspace.roots))
    problems.push({ kind: 'nested-root', root: b, message: problemText('nestedRoot', { a, b }) });

  const guarded = async <T>(section: string, empty: T, read: () => Promise<T>): Promise<T> => {
    try {
      return await read();
    } catch (error) {
      problems.push({
        kind: 'section-failed',
        message: problemText('sectionFailed', {
          section: t(`workspaces:inspector.section.${section}`),
          reason: reasonOf(error),
        }),
      });
      return empty;
    }
  };

  const rules = await guarded('rules', { files: [], totalChars: 0, skipped: 0 }, async () => {
    const read = await sources.projectRules(workspace.roots);
    const files = read.files.map((f) => ({ path: f.path, root: f.root, chars: f.chars, truncated: f.truncated }));
    return { files, totalChars: files.reduce((sum, f) => sum + f.chars, 0), skipped: read.skipped };
  });
  if (rules.skipped > 0)
    problems.push({ kind: 'rule-skipped', message: problemText('ruleSkipped', { count: rules.skipped }) });

  const projectSkills = await guarded<SkillsReading>('projectSkills', { project: [], shadowed: [], errors: [] }, () =>
    sources.projectSkills(workspace.roots, workspace.id),
  );
  const installedEnabled = await guarded('installedSkills', 0, () => sources.installedSkillsEnabled());
  for (const error of projectSkills.errors)
    problems.push({
      kind: 'skill-error',
      message: problemText('skillError', { path: error.path, reason: error.reason }),
    });
  for (const s of projectSkills.shadowed)
    problems.push({
      kind: 'skill-shadowed',
      root: s.root,
      message: problemText('skillShadowed', { id: s.id, root: s.root, shadowedBy: s.shadowedBy }),
    });

  let mcp: McpSection = { servers: [], perRoot: [] };
  let hooks: HooksSection = { project: [], global: 0, warnings: [] };
  let lsp: LspEntry[] = [];
  if (!webOnly) {
    mcp = await guarded('mcp', mcp, async () => {
      const catalog = await sources.mcpCatalog(workspace.roots);
      return { servers: catalog.servers, perRoot: workspace.roots.length > 1 ? catalog.perRoot : [] };
    });
    problems.push(...mcpDuplicates(mcp.perRoot));
    hooks = await guarded('hooks', hooks, () => sources.hooks(workspace.roots));
    for (const warning of hooks.warnings)
      problems.push({
        kind: 'hooks-warning',
        message: problemText('hooksWarning', { path: warning.path, messages: warning.messages.join('; ') }),
      });
    if (sources.shellsCanRun()) {
      lsp = await guarded('lsp', lsp, () => sources.languageServers(workspace.roots));
      for (const server of lsp.filter((s) => s.status === 'crashed'))
        problems.push({
          kind: 'lsp-crashed',
          root: server.root,
          message: server.lastError
            ? problemText('lspCrashedReason', { name: server.name, reason: server.lastError })
            : problemText('lspCrashed', { name: server.name }),
        });
    }
  }

  const sessions = await guarded('sessions', { total: 0, running: 0 }, () => sources.sessions(workspace.id));

  return {
    workspace: {
      id: workspace.id,
      name: workspace.name,
      isCurrent: doc.currentId === workspace.id,
      archived: workspace.archivedAt !== undefined,
      pinned: workspace.pinnedAt !== undefined,
      roots,
    },
    security: {
      effective: normalizeSecurity(workspace.security ?? doc.defaults),
      source: workspace.security ? 'custom' : 'global',
      enforced: sources.sandboxEnforced(),
    },
    rules,
    skills: { ...projectSkills, installedEnabled },
    mcp,
    hooks,
    lsp,
    sessions,
    problems,
    at: sources.now(),
  };
}

// --- Remote mode -------------------------------------------------------------------------------

/** The controlled device's "workspaces.inspect"; set by the remote controller while connected. */
export type RemoteInspector = (workspaceId: string) => Promise<WorkspaceInspection>;

/** Who inspects while this device controls another: the remote link sets it on entering and clears it on leaving. */
export class RemoteInspection {
  private inspector: RemoteInspector | null = null;

  use(inspector: RemoteInspector | null): void {
    this.inspector = inspector;
  }

  current(): RemoteInspector | null {
    return this.inspector;
  }
}

/** In remote mode the executor inspects (its security normalized here); else this device does. */
export async function inspectWorkspaceAnywhere(
  workspaceId: string,
  sources: InspectorSources,
  remote: RemoteInspection,
): Promise<WorkspaceInspection> {
  const remoteInspector = remote.current();
  if (remoteInspector) {
    const answer = await remoteInspector(workspaceId);
    return { ...answer, security: { ...answer.security, effective: normalizeSecurity(answer.security?.effective) } };
  }
  return inspectWorkspace(workspaceId, sources);
}

// --- Default sources ---------------------------------------------------------------------------

/** The merged hooks of the roots: user-level ones counted as global, project ones per root. */
export function hooksSectionOf(merged: MergedHooks, roots: string[]): HooksSection {
  const perRoot = new Map(roots.map((root) => [root, { root, count: 0, events: new Set<string>() }]));
  let global = 0;
  for (const [event, hooks] of Object.entries(merged.byEvent)) {
    for (const hook of hooks ?? []) {
      const entry = hook.source === 'project' && hook.workspaceRoot ? perRoot.get(hook.workspaceRoot) : undefined;
      if (entry) {
        entry.count += 1;
        entry.events.add(event);
      } else if (hook.source !== 'project') global += 1;
    }
  }
  return {
    project: [...perRoot.values()]
      .filter((entry) => entry.count > 0)
      .map((entry) => ({ root: entry.root, count: entry.count, events: [...entry.events] })),
    global,
    warnings: merged.warnings.map((w) => ({ path: w.path, messages: w.messages })),
  };
}

/** Project MCP configuration of each root, read without connecting. */
async function projectMcpCatalog(roots: StoredRoot[]): Promise<McpSection> {
  const perRoot: { root: string; names: string[] }[] = [];
  const servers: McpServerEntry[] = [];
  const seen = new Set<string>();
  for (const root of roots) {
    const config = await readMcpConfig(localNative, 'project', root.path);
    const names = Object.keys(config.servers);
    perRoot.push({ root: root.path, names });
    for (const name of names) {
      if (seen.has(name)) continue;
      seen.add(name);
      servers.push({ name, source: config.path, state: 'configured', toolCount: 0 });
    }
  }
  return { servers, perRoot };
}

/** What this device's inspection reads that lives above the agent: the skills store and the language servers. */
export interface InspectorReaders {
  projectSkills: InspectorSources['projectSkills'];
  installedSkillsEnabled: InspectorSources['installedSkillsEnabled'];
  /** The language servers known for one folder (`lsp_servers`). */
  lspServers(root: string): Promise<unknown[]>;
}

/** The rows of `lsp_servers` worth showing: servers that could start here, or that ran already. */
export function lspEntriesOf(root: string, rows: unknown[]): LspEntry[] {
  const entries: LspEntry[] = [];
  for (const row of rows) {
    if (!row || typeof row !== 'object') continue;
    const { name, status, available, lastError } = row as Record<string, unknown>;
    if (typeof name !== 'string' || typeof status !== 'string') continue;
    if (available !== true && status === 'idle') continue;
    entries.push({ name, root, status, ...(typeof lastError === 'string' && lastError ? { lastError } : {}) });
  }
  return entries;
}

/**
 * This computer's own inspection. A controlled computer inspects its workspaces itself (the remote
 * inspector), so these read this computer's files, whichever computer the page shows: they serve
 * this page while it works here, and a controller through the executor.
 */
export function defaultInspectorSources(
  stores: {
    workspaces: { loadWorkspaces(): Promise<WorkspacesDoc> };
    conversations: { list(): Promise<ConversationRow[]> };
  },
  readers: InspectorReaders,
): InspectorSources {
  return {
    loadWorkspaces: () => stores.workspaces.loadWorkspaces(),
    rootExists: async (path) => {
      await callOn(localNative, 'workspace_list_dir', { path, maxEntries: 1 });
      return true;
    },
    // What this machine really has: no sandbox is claimed where none is enforced.
    sandboxEnforced: () => getCapabilities().shellSandboxEnforced,
    shellsCanRun: () => getCapabilities().canRunShell,
    projectRules: (roots) => loadProjectRules(roots, nativeRuleReader),
    projectSkills: (roots, workspaceId) => readers.projectSkills(roots, workspaceId),
    installedSkillsEnabled: () => readers.installedSkillsEnabled(),
    mcpCatalog: projectMcpCatalog,
    hooks: async (roots) => {
      const paths = roots.map((r) => r.path);
      return hooksSectionOf(await loadMergedHooks(localNative, paths), paths);
    },
    languageServers: async (roots) => {
      const perRoot = await Promise.all(
        roots.map(async (root) => lspEntriesOf(root.path, await readers.lspServers(root.path))),
      );
      return perRoot.flat();
    },
    sessions: async (workspaceId) => {
      const rows = (await stores.conversations.list()).filter((row) => row.workspaceId === workspaceId);
      return { total: rows.length, running: rows.filter((row) => row.lastRunStatus === 'running').length };
    },
    now: () => Date.now(),
  };
}
