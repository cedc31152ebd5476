/**
 * workspace_manage: lists, creates, switches, renames, pins, reorders, archives and removes
 * workspaces, and adds or removes one of a workspace's directories. A workspace is a set of sandbox
 * write roots, so create, add_root and remove go through the approval gate (kind "workspace").
 * Nothing on disk is ever created or deleted here.
 */
import { normalizePathKey, unsafeWorkspaceRootCode, type UnsafeRootCode } from '../../core/workspace/paths';
import { defaultWorkspaceName } from '../../core/workspace/workspaces';
import type { ToolResult } from '../turn';
import { sortWorkspaces, workspaceErrorOf, type StoredWorkspace } from '../workspaces/workspacesStore';
import type { ToolContext } from './context';
import { schemaActions } from './schemasManagement';
import { failResult as fail, okResult as ok, plural, quoted as q } from './managementText';

const ACTIONS = schemaActions('workspace_manage');
type Action =
  | 'list'
  | 'create'
  | 'switch'
  | 'rename'
  | 'remove'
  | 'pin'
  | 'unpin'
  | 'reorder'
  | 'archive'
  | 'unarchive'
  | 'add_root'
  | 'remove_root';
/** Every action but list and create works on one workspace. */
const needsId = (action: Action) => action !== 'list' && action !== 'create';

const UNSAFE_ROOT_TEXTS: Record<UnsafeRootCode, (p: string) => string> = {
  notAbsolute: (p) => `${p} is not an absolute path. Use an absolute path (e.g. /home/you/projects/foo).`,
  dotDot: (p) => `${p} contains ${q('..')}, which is not allowed in a workspace path.`,
  driveRoot: (p) => `${p} is a drive root and cannot be a workspace.`,
  systemDir: (p) =>
    `${p} is a system directory and cannot be a workspace (workspaces are the sandbox's writable roots).`,
  homeDir: (p) =>
    `${p} is an entire home directory, which is too broad for a workspace; pick a specific project directory inside it.`,
  tooShallow: (p) => `${p} is too shallow to be a workspace; pick a specific project directory.`,
};

const WORKSPACE_ERROR_TEXTS: Record<string, (p: Record<string, string>) => string> = {
  remoteWriteForbidden: () => 'The workspace document cannot be written while this client is in remote mode.',
  needOneRoot: () => 'At least one directory is required.',
  duplicateRoot: (p) => `Duplicate directory: ${p.path}.`,
  nestedRoots: (p) =>
    `Directories cannot be nested: ${p.a} and ${p.b}. When one already contains the other, add only the outer one.`,
  rootMissing: (p) => `Directory missing or inaccessible: ${p.path} (${p.reason}).`,
  keepOneRoot: () =>
    `A workspace keeps at least one directory; to drop it entirely, remove the whole workspace with action=${q('remove')}.`,
  notARoot: (p) => `${p.path} is not a directory of this workspace.`,
  keepOneActive: () => 'Keep at least one workspace un-archived; this is the last active one.',
};

function storeErrorText(error: unknown, fallback: string): string {
  const coded = workspaceErrorOf(error);
  if (coded && WORKSPACE_ERROR_TEXTS[coded.code]) return WORKSPACE_ERROR_TEXTS[coded.code]!(coded.params);
  return error instanceof Error && error.message ? error.message : fallback;
}

interface WorkspaceArgs {
  action: Action;
  paths: string[];
  name?: string;
  workspaceId?: string;
  direction?: 'up' | 'down';
}

const trimmed = (value: unknown) => (typeof value === 'string' && value.trim() ? value.trim() : undefined);
/** Without trailing separators ("/" itself stays). */
const bare = (path: string) => path.replace(/\/+$/, '') || '/';

export function parseWorkspaceManageArgs(args: Record<string, unknown>): WorkspaceArgs | string {
  const action = trimmed(args.action) as Action;
  if (!ACTIONS.includes(action)) return `action must be one of: ${ACTIONS.join(', ')}`;
  const rawPaths = Array.isArray(args.path) ? args.path : args.path === undefined ? [] : [args.path];
  const parsed: WorkspaceArgs = {
    action,
    paths: rawPaths.map((p) => (typeof p === 'string' ? p.trim() : '')).filter(Boolean),
  };
  const name = trimmed(args.name);
  const workspaceId = trimmed(args.workspace_id);
  if (name) parsed.name = name;
  if (workspaceId) parsed.workspaceId = workspaceId;
  if (args.direction === 'up' || args.direction === 'down') parsed.direction = args.direction;
  if (needsId(action) && !parsed.workspaceId)
    return `${action} requires workspace_id; get the exact id from list first`;
  if (action === 'create' && parsed.paths.length === 0)
    return 'create requires path: one (or a list of) **existing** absolute directory paths';
  if ((action === 'add_root' || action === 'remove_root') && parsed.paths.length === 0)
    return `${action} requires path: the absolute path of the target directory`;
  if (action === 'rename' && !parsed.name) return 'rename requires name';
  if (action === 'reorder' && !parsed.direction) return "reorder requires direction: 'up' or 'down'";
  return parsed;
}

function unsafeText(paths: string[]): string | undefined {
  for (const path of paths) {
    const unsafe = unsafeWorkspaceRootCode(path);
    if (unsafe) return UNSAFE_ROOT_TEXTS[unsafe.code](unsafe.path);
  }
  return undefined;
}

const rootsText = (w: StoredWorkspace, separator = ' + ') => w.roots.map((r) => r.path).join(separator);

/** What every action works on: the store, its document read once, and the approval prompt. */
interface ManageEnv {
  store: NonNullable<ToolContext['services']['workspaces']>;
  doc: Awaited<ReturnType<NonNullable<ToolContext['services']['workspaces']>['loadWorkspaces']>>;
  ordered: StoredWorkspace[];
  sessionsOf: (id: string) => { lastRunStatus?: string | undefined }[];
  ask: (title: string, consequence: string, detail: string) => Promise<boolean>;
  isDirectory: (path: string) => Promise<boolean>;
}

function listWorkspaces({ doc, ordered, sessionsOf }: ManageEnv): ToolResult {
  if (ordered.length === 0)
    return ok('No workspaces yet. Create one with create (it needs an existing directory).', { total: 0 });
  const lines = ordered.map((w, i) =>
    [
      `${i + 1}. ${w.name}`,
      `id=${w.id}`,
      rootsText(w),
      plural(sessionsOf(w.id).length, 'session'),
      `approval=${(w.security ?? doc.defaults).approvalMode}${w.security ? ' (set on this workspace)' : ' (global default)'}`,
      ...(w.id === doc.currentId ? ['current'] : []),
      ...(w.pinnedAt !== undefined ? ['pinned'] : []),
      ...(w.archivedAt !== undefined ? ['archived'] : []),
    ].join(' · '),
  );
  return ok(lines.join('\n'), { total: ordered.length, current: doc.currentId });
}

async function createWorkspace(
  { store, doc, ask, isDirectory }: ManageEnv,
  given: string[],
  givenName: string | undefined,
): Promise<ToolResult> {
  const paths = given.map(bare);
  const unsafe = unsafeText(paths);
  if (unsafe) return fail(unsafe, 'unsafe_path');
  // POSIX directories compare exactly; only drive-letter paths ignore case.
  const keys = paths.map(normalizePathKey).sort().join('\n');
  const same = doc.workspaces.find(
    (w) =>
      w.roots
        .map((r) => normalizePathKey(r.path))
        .sort()
        .join('\n') === keys,
  );
  if (same) {
    const restored = same.archivedAt !== undefined;
    if (restored) await store.setWorkspaceArchived(same.id, false);
    await store.setCurrentWorkspace(same.id);
    return ok(
      `${q(same.name)} is already the workspace for this directory (id=${same.id}); ${restored ? 'restored it from the archive and made' : 'made'} it current.`,
      { workspace: same.name, reused: true },
    );
  }
  for (const path of paths) {
    if (!(await isDirectory(path)))
      return fail(
        `${path} does not exist or is not a directory. **It will not be created for you** — conjuring a writable root anywhere on disk from a bare string is too risky. If a new directory is needed, create it with run_shell first (that command goes through approval on its own), then come back to create.`,
        'not_a_directory',
      );
  }
  const name = givenName ?? (defaultWorkspaceName(paths.map((path) => ({ path }))) || paths[0]!);
  const several = paths.length > 1;
  const approved = await ask(
    'Create workspace',
    "Once approved, these directories become the sandbox's writable roots: the Agent reads and writes inside them without asking each time.",
    [
      `Name: ${name}`,
      ...(several ? paths.map((p, i) => `Directory ${i + 1}: ${p}`) : [`Directory: ${paths[0]}`]),
      '',
      several ? 'These directories will become:' : 'This directory will become:',
      '- The default writable scope of the Shell and file tools (writes inside it no longer ask you)',
      '- Where reports, exports and other output files land',
      '- Where project rules, skills, MCP and hooks configuration are read from (.quorvik/, .cursor/, AGENTS.md)',
      '',
      'It grants no permissions: Python, Shell, web access and the like still ask for their own first-time approval.',
      'Once created it becomes the current workspace, and new conversations default to it.',
    ].join('\n'),
  );
  if (!approved)
    return ok(
      'The user did not approve creating this workspace. Ask which directory they want instead of retrying with another path.',
      { approved: false, path: paths[0] },
    );
  try {
    const created = await store.createWorkspace(paths, name);
    return ok(
      `Created workspace ${q(created.name)} (id=${created.id}, ${rootsText(created)}) and made it current; new conversations will default to it.`,
      {
        workspace: created.name,
        path: created.roots[0]?.path,
        roots: created.roots.map((r) => r.path),
        approved: true,
      },
    );
  } catch (error) {
    return fail(storeErrorText(error, 'Failed to create the workspace'), 'create');
  }
}

export async function workspaceManageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const parsed = parseWorkspaceManageArgs(args);
  if (typeof parsed === 'string') return fail(parsed);
  const store = context.services.workspaces;
  if (!store) return fail('Workspaces cannot be managed in this environment.', 'unsupported');
  const doc = await store.loadWorkspaces();
  const sessions = (await context.services.conversations?.list().catch(() => [])) ?? [];
  const sessionsOf = (id: string) => sessions.filter((s) => s.workspaceId === id);
  const ordered = sortWorkspaces(doc.workspaces);
  const ask = (title: string, consequence: string, detail: string) =>
    context.services.approvals.actions.request(
      { kind: 'workspace', sessionId: context.sessionId, toolId: context.toolId ?? '', title, consequence, detail },
      context.signal,
      context.hookApproval,
    );
  const isDirectory = async (path: string) => (await context.services.isDirectory?.(path)) ?? true;

  const env: ManageEnv = { store, doc, ordered, sessionsOf, ask, isDirectory };
  if (parsed.action === 'list') return listWorkspaces(env);
  if (parsed.action === 'create') return createWorkspace(env, parsed.paths, parsed.name);

  const target = doc.workspaces.find((w) => w.id === parsed.workspaceId);
  if (!target)
    return fail(
      `No workspace with id ${parsed.workspaceId}. Get the exact id from list first; do not make one up.`,
      'not_found',
    );
  const W = q(target.name);
  const archived = target.archivedAt !== undefined;

  switch (parsed.action) {
    case 'switch':
      if (doc.currentId === target.id) return ok(`${W} is already the current workspace.`);
      if (archived)
        return fail(`${W} is archived and cannot be made current. unarchive it first, then switch.`, 'archived');
      await store.setCurrentWorkspace(target.id);
      return ok(
        `Switched to workspace ${W}; new conversations will default to it. **Existing sessions keep their workspace.**`,
      );
    case 'rename':
      await store.updateWorkspace(target.id, { name: parsed.name! });
      return ok(`Renamed workspace ${W} to ${q(parsed.name!)} (directories unchanged).`, {
        workspace: parsed.name,
        previous: target.name,
      });
    case 'pin':
    case 'unpin':
      await store.setWorkspacePinned(target.id, parsed.action === 'pin');
      return ok(`${parsed.action === 'pin' ? 'Pinned' : 'Unpinned'} workspace ${W}.`);
    case 'reorder': {
      const before = ordered.findIndex((w) => w.id === target.id);
      await store.moveWorkspace(target.id, parsed.direction === 'up' ? -1 : 1);
      const after = sortWorkspaces((await store.loadWorkspaces()).workspaces).findIndex((w) => w.id === target.id);
      if (after === before)
        return ok(
          `${W} is already at the ${parsed.direction === 'up' ? 'top' : 'bottom'} (pinned and regular workspaces are ordered separately; moving up/down cannot cross between the two groups).`,
          { moved: false },
        );
      return ok(`Moved ${W} ${parsed.direction} one position; it is now #${after + 1}.`, { position: after + 1 });
    }
    case 'archive': {
      if (archived) return ok(`${W} is already archived.`);
      const running = sessionsOf(target.id).filter((s) => s.lastRunStatus === 'running').length;
      if (running)
        return fail(
          `${W} still has ${plural(running, 'running session')} (this includes the current conversation if it lives there); wait for them to finish (or have the user stop them) before archiving.`,
          'running',
        );
      try {
        await store.setWorkspaceArchived(target.id, true);
      } catch (error) {
        return fail(storeErrorText(error, 'Failed to archive the workspace'), 'last_workspace');
      }
      const affected = sessionsOf(target.id).length;
      const after = await store.loadWorkspaces();
      const next = after.workspaces.find((w) => w.id === after.currentId);
      return ok(
        `Archived workspace ${W}: its directories, grants and ${plural(affected, 'session')} are kept; it is only hidden from the sidebar and can be restored any time with unarchive.` +
          (doc.currentId === target.id && next ? ` The current workspace is now ${q(next.name)}.` : ''),
        { workspace: target.name, affected, archived: true },
      );
    }
    case 'unarchive':
      if (!archived) return ok(`${W} is not archived; nothing to restore.`);
      await store.setWorkspaceArchived(target.id, false);
      return ok(
        `Restored workspace ${W}; it is back in the sidebar (not the current workspace yet — switch to it if needed).`,
      );
    case 'add_root': {
      const path = bare(parsed.paths[0]!);
      const unsafe = unsafeText([path]);
      if (unsafe) return fail(unsafe, 'unsafe_path');
      if (!(await isDirectory(path)))
        return fail(
          `${path} does not exist or is not a directory. If a new directory is needed, create it with run_shell first, then come back to add_root.`,
          'not_a_directory',
        );
      const security = target.security ?? doc.defaults;
      const approved = await ask(
        `Add a directory to workspace ${W}`,
        "Once approved, this directory joins the sandbox's writable scope: the Agent reads and writes inside it without asking each time.",
        [
          `Workspace: ${target.name}`,
          `New directory: ${path}`,
          `Existing directories: ${rootsText(target, ', ')}`,
          '',
          `This workspace's approval mode is ${security.approvalMode} ${target.security ? '(set on this workspace)' : '(global default)'}; it applies to the new directory as well.`,
          'AGENTS.md, .cursor/rules and .quorvik/ inside it will be read.',
        ].join('\n'),
      );
      if (!approved)
        return ok(
          'The user did not approve adding this directory to the workspace. Ask which directory they want instead of retrying with another path.',
          { approved: false, path },
        );
      try {
        const updated = await store.addWorkspaceRoot(target.id, path, parsed.name ? { name: parsed.name } : {});
        return ok(`Added ${path} to workspace ${W}; its directories are now: ${rootsText(updated ?? target)}.`);
      } catch (error) {
        return fail(storeErrorText(error, 'Failed to add the directory'), 'add_root');
      }
    }
    case 'remove_root': {
      const path = bare(parsed.paths[0]!);
      try {
        const updated = await store.removeWorkspaceRoot(target.id, path);
        if (!updated || updated.roots.length === target.roots.length)
          return fail(`${path} is not a directory of workspace ${W}.`, 'not_found');
        return ok(
          `Removed ${path} from workspace ${W} (files on disk untouched); its directories are now: ${rootsText(updated)}.` +
            (updated.roots.length === 1 ? ' With a single directory left, relative paths resolve against it.' : ''),
        );
      } catch (error) {
        return fail(storeErrorText(error, 'Failed to remove the directory'), 'remove_root');
      }
    }
    case 'remove': {
      const affected = sessionsOf(target.id).length;
      const approved = await ask(
        'Remove workspace from the list',
        'Files on disk are not deleted.',
        [
          `Name: ${target.name}`,
          `Directory: ${rootsText(target, ', ')}`,
          `Affected sessions: ${affected}`,
          '',
          'After removal:',
          '- The directories and their files stay untouched; the workspace just no longer appears in the sidebar',
          affected === 0
            ? '- No sessions belong to it'
            : affected === 1
              ? '- That 1 session loses its workspace; its past outputs stay in the original directory'
              : `- Those ${affected} sessions lose their workspace; their past outputs stay in the original directories`,
          ...(doc.currentId === target.id
            ? ['- It is the current workspace; after removal the first remaining one takes its place']
            : []),
        ].join('\n'),
      );
      if (!approved)
        return ok('The user did not approve removing this workspace.', { approved: false, workspace: target.name });
      await store.removeWorkspace(target.id);
      return ok(
        `Removed workspace ${W} from the list (its directories and files remain at ${rootsText(target, ', ')}).` +
          (affected ? ` ${plural(affected, 'session')} no longer belong to any workspace.` : ''),
        { workspace: target.name, affected, approved: true },
      );
    }
  }
  return fail(`Unsupported action: ${String(parsed.action)}`);
}
