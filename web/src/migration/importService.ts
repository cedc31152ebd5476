/**
 * Finding other tools' sessions and importing them: the probe, the scan of one source into
 * candidates, and the import that converts, files and writes the chosen ones. Other tools' data is
 * only read; a session already imported (by origin and id) is never written again.
 */
import type { ImportResult } from '../core/conversations/localConversations';
import type { ConversationBundle } from '../core/conversations/types';
import { t } from '../core/i18n/i18n';
import { normalizePathKey, normalizePathSlashes } from '../core/workspace/paths';
import { fallbackIdFromPath } from './convertHelpers';
import { toConversationBundle } from './conversationBundle';
import { parseCursorBundle } from './cursorBundle';
import { parseSessionFile } from './parseSessionFile';
import type { CursorBundle, ImportedConversation, MigrationSourceKind, ZcodeBundle } from './types';
import { matchWorkspace, normalizeRoots, type WorkspaceView } from './workspaceMatch';
import { parseZcodeBundle } from './zcodeBundle';

export const MAX_CANDIDATES = 2000;
export const IMPORT_BATCH = 20;
export const SOURCE_ORDER: MigrationSourceKind[] = ['codex', 'claude-code', 'cursor', 'workbuddy', 'zcode'];
export const SOURCE_LABELS: Record<MigrationSourceKind, string> = {
  codex: 'Codex',
  'claude-code': 'Claude Code',
  workbuddy: 'WorkBuddy',
  cursor: 'Cursor',
  zcode: 'ZCode',
};

export interface ProbeRow {
  kind: MigrationSourceKind;
  installed: boolean;
  root?: string;
  sessions: number;
  note?: string;
}

export interface ImportCandidate {
  origin: MigrationSourceKind;
  originId: string;
  title: string;
  updatedAt: number;
  size: number;
  group?: string;
  cwd?: string;
  roots?: string[];
  workspaceName?: string;
  file?: string;
  imported: boolean;
}

export interface ImportScan {
  candidates: ImportCandidate[];
  truncated: number;
  problems: string[];
}

export interface ImportSummary {
  imported: number;
  skipped: number;
  failed: { title: string; error: string }[];
  workspacesCreated: number;
  turns: number;
  tools: number;
  unbound: number;
  notes: { text: string; conversations: number }[];
  notedConversations: number;
  unassignedWorkspace?: string;
}

export interface ImportProgress {
  done: number;
  total: number;
  label?: string;
}

/** What the import needs of the rest of the app. */
export interface ImportServiceDeps {
  call<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  conversations: {
    importedOriginKeys(): Promise<Set<string>>;
    importBundles(bundles: ConversationBundle[]): Promise<ImportResult>;
  };
  workspaces: {
    loadWorkspaces(): Promise<{
      workspaces: { id: string; name: string; roots: { path: string }[] }[];
      currentId: string;
    }>;
    createWorkspace(paths: string[], name?: string): Promise<{ id: string; name: string }>;
    setCurrentWorkspace(id: string): Promise<void>;
  };
  defaultWorkspacePath(): Promise<string>;
  writeText(root: string, path: string, text: string): Promise<unknown>;
  now?: () => number;
}

interface NativeFile {
  path: string;
  bytes: number;
  modified_ms: number;
  group: string | null;
  too_large: boolean;
}

interface NativeCursorSession {
  composer_id: string;
  title: string | null;
  created_at: number | null;
  updated_at: number | null;
  bubbles: number;
  folder: string | null;
  folders: string[];
  workspace_name: string | null;
}

interface NativeZcodeSession {
  id: string;
  title: string | null;
  directory: string | null;
  created_at: number | null;
  updated_at: number | null;
  turns: number;
  version: string | null;
}

export const dedupKey = (origin: string, originId: string): string => `${origin}:${originId}`;

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

function untitled(title: string | null | undefined): string {
  return title?.trim() || t('migration:service.untitled');
}

function lastSegment(path: string): string {
  const parts = normalizePathSlashes(path).split('/');
  return parts[parts.length - 1] || path;
}

/** A folder without its trailing "/" (a lone "/" stays). */
function zcodeFolder(directory: string | null): string | undefined {
  if (!directory) return undefined;
  const normalized = normalizePathSlashes(directory);
  const stripped = normalized.replace(/(?<=.)\/+$/, '');
  return stripped || undefined;
}

function countTools(conversation: ImportedConversation): number {
  return conversation.turns.reduce((n, turn) => n + turn.segments.filter((s) => s.kind === 'tool').length, 0);
}

function probeRow(row: {
  kind: MigrationSourceKind;
  installed: boolean;
  root: string | null;
  sessions: number;
  note: string | null;
}): ProbeRow {
  return {
    kind: row.kind,
    installed: row.installed,
    sessions: row.sessions,
    ...(row.root !== null ? { root: row.root } : {}),
    ...(row.note !== null ? { note: row.note } : {}),
  };
}

function emptySummary(): ImportSummary {
  return {
    imported: 0,
    skipped: 0,
    failed: [],
    workspacesCreated: 0,
    turns: 0,
    tools: 0,
    unbound: 0,
    notes: [],
    notedConversations: 0,
  };
}

/** The notes of the imported conversations, the most frequent first. */
function noteList(noteCounts: Map<string, number>): ImportSummary['notes'] {
  return [...noteCounts.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([text, conversations]) => ({ text, conversations }));
}

/** A Cursor conversation as a candidate: its folders, or a label for several. */
function cursorCandidate(row: NativeCursorSession, present: Set<string>): ImportCandidate {
  const folders = row.folders.length > 0 ? row.folders : row.folder ? [row.folder] : [];
  const label = row.workspace_name ?? folders.map(lastSegment).join(' + ');
  const group =
    folders.length <= 1
      ? (row.folder ?? undefined)
      : t('migration:service.groupFolders', { label, count: folders.length });
  return {
    origin: 'cursor',
    originId: row.composer_id,
    title: untitled(row.title),
    updatedAt: row.updated_at ?? row.created_at ?? 0,
    size: row.bubbles,
    ...(group ? { group } : {}),
    ...(row.folder ? { cwd: row.folder } : {}),
    ...(folders.length > 0 ? { roots: folders } : {}),
    ...(row.workspace_name ? { workspaceName: row.workspace_name } : {}),
    imported: present.has(dedupKey('cursor', row.composer_id)),
  };
}

function zcodeCandidate(row: NativeZcodeSession, present: Set<string>): ImportCandidate {
  const folder = zcodeFolder(row.directory);
  return {
    origin: 'zcode',
    originId: row.id,
    title: untitled(row.title),
    updatedAt: row.updated_at || row.created_at || 0,
    size: row.turns,
    ...(folder ? { group: folder, cwd: folder, roots: [folder] } : {}),
    imported: present.has(dedupKey('zcode', row.id)),
  };
}

export function createImportService(deps: ImportServiceDeps) {
  const converted = new Map<string, ImportedConversation>();
  const zcodeRows = new Map<string, NativeZcodeSession>();
  const now = deps.now ?? Date.now;

  async function probeSources(): Promise<ProbeRow[]> {
    const rows =
      await deps.call<
        { kind: MigrationSourceKind; installed: boolean; root: string | null; sessions: number; note: string | null }[]
      >('migrate_probe');
    return rows.map(probeRow).sort((a, b) => SOURCE_ORDER.indexOf(a.kind) - SOURCE_ORDER.indexOf(b.kind));
  }

  async function scanFiles(
    origin: MigrationSourceKind,
    onProgress?: (done: number, total: number) => void,
  ): Promise<ImportScan> {
    const present = await deps.conversations.importedOriginKeys();
    const files = await deps.call<NativeFile[]>('migrate_list_files', { kind: origin });
    const problems: string[] = [];
    const readable: NativeFile[] = [];
    for (const file of files) {
      if (file.too_large)
        problems.push(
          t('migration:service.problem.tooLarge', { path: file.path, mb: Math.round(file.bytes / 1_048_576) }),
        );
      else readable.push(file);
    }
    const taken = readable.slice(0, MAX_CANDIDATES);
    const byKey = new Map<string, ImportCandidate>();
    for (const [index, file] of taken.entries()) {
      onProgress?.(index, taken.length);
      let session: ImportedConversation | undefined;
      try {
        const text = await deps.call<string>('migrate_read_file', { kind: origin, path: file.path });
        session = parseSessionFile(origin, text, {
          fallbackId: fallbackIdFromPath(file.path, origin === 'codex'),
          sourceFile: file.path,
          fallbackAt: file.modified_ms,
        });
      } catch (error) {
        problems.push(t('migration:service.problem.readFailed', { path: file.path, error: errorMessage(error) }));
        continue;
      }
      if (!session) continue;
      const key = dedupKey(origin, session.originId);
      const earlier = byKey.get(key);
      if (earlier && earlier.updatedAt >= session.updatedAt) continue;
      converted.set(key, session);
      byKey.set(key, {
        origin,
        originId: session.originId,
        title: session.title,
        updatedAt: session.updatedAt,
        size: session.turns.length,
        ...((session.cwd ?? file.group) ? { group: session.cwd ?? file.group ?? undefined } : {}),
        ...(session.cwd ? { cwd: session.cwd, roots: [session.cwd] } : {}),
        file: file.path,
        imported: present.has(key),
      });
    }
    onProgress?.(taken.length, taken.length);
    const candidates = [...byKey.values()].sort((a, b) => b.updatedAt - a.updatedAt);
    return { candidates, truncated: readable.length - taken.length, problems };
  }

  async function scanCursor(): Promise<ImportScan> {
    const present = await deps.conversations.importedOriginKeys();
    const rows = await deps.call<NativeCursorSession[]>('migrate_cursor_sessions');
    const candidates = rows.slice(0, MAX_CANDIDATES).map((row) => cursorCandidate(row, present));
    return { candidates, truncated: Math.max(0, rows.length - MAX_CANDIDATES), problems: [] };
  }

  async function scanZcode(): Promise<ImportScan> {
    zcodeRows.clear();
    const present = await deps.conversations.importedOriginKeys();
    const rows = await deps.call<NativeZcodeSession[]>('migrate_zcode_sessions');
    const candidates = rows.slice(0, MAX_CANDIDATES).map((row) => {
      zcodeRows.set(row.id, row);
      return zcodeCandidate(row, present);
    });
    return { candidates, truncated: Math.max(0, rows.length - MAX_CANDIDATES), problems: [] };
  }

  function scanSource(
    origin: MigrationSourceKind,
    onProgress?: (done: number, total: number) => void,
  ): Promise<ImportScan> {
    if (origin === 'cursor') return scanCursor();
    if (origin === 'zcode') return scanZcode();
    return scanFiles(origin, onProgress);
  }

  async function loadCandidate(candidate: ImportCandidate): Promise<ImportedConversation | undefined> {
    const cached = converted.get(dedupKey(candidate.origin, candidate.originId));
    if (cached) return cached;
    if (candidate.origin === 'cursor') {
      const bundle = await deps.call<CursorBundle>('migrate_cursor_bundle', { composerId: candidate.originId });
      return parseCursorBundle(bundle, { cwd: candidate.cwd, roots: candidate.roots });
    }
    if (candidate.origin === 'zcode') {
      const bundle = await deps.call<ZcodeBundle>('migrate_zcode_bundle', { sessionId: candidate.originId });
      const row = zcodeRows.get(candidate.originId);
      return parseZcodeBundle(bundle, {
        id: candidate.originId,
        cwd: candidate.cwd,
        title: row?.title,
        createdAt: row?.created_at,
        updatedAt: row?.updated_at ?? candidate.updatedAt,
        version: row?.version,
      });
    }
    if (!candidate.file) return undefined;
    const text = await deps.call<string>('migrate_read_file', { kind: candidate.origin, path: candidate.file });
    return parseSessionFile(candidate.origin, text, {
      fallbackId: candidate.originId,
      sourceFile: candidate.file,
      fallbackAt: candidate.updatedAt,
    });
  }

  async function importCandidates(
    origin: MigrationSourceKind,
    candidates: ImportCandidate[],
    options: { createWorkspaces?: boolean; onProgress?: (progress: ImportProgress) => void } = {},
  ): Promise<ImportSummary> {
    const summary = emptySummary();
    const pending = candidates.filter((candidate) => !candidate.imported);
    summary.skipped = candidates.length - pending.length;
    if (pending.length === 0) return summary;

    const createWorkspaces = options.createWorkspaces ?? true;
    const keys = await deps.conversations.importedOriginKeys();
    const doc = await deps.workspaces.loadWorkspaces();
    const view: WorkspaceView[] = doc.workspaces.map((w) => ({ id: w.id, roots: w.roots.map((r) => r.path) }));
    const previousCurrent = doc.currentId;
    let currentMayHaveChanged = false;
    const asked = normalizeRoots(pending.flatMap((c) => c.roots ?? (c.cwd ? [c.cwd] : [])));
    const found = asked.length > 0 ? await deps.call<string[]>('migrate_existing_dirs', { paths: asked }) : [];
    const existing = new Set(found.map(normalizePathKey));
    const importedAt = now();
    const noteCounts = new Map<string, number>();
    let unassigned: { id: string } | undefined;
    let batch: ConversationBundle[] = [];

    const flush = async (): Promise<void> => {
      if (batch.length === 0) return;
      const written = await deps.conversations.importBundles(batch);
      summary.imported += written.imported.length;
      summary.failed.push(...written.failed);
      batch = [];
    };

    // Creating a workspace may make it current; a new one is counted and joins the matching view.
    const createWorkspace = async (roots: string[], name?: string) => {
      currentMayHaveChanged = true;
      const known = new Set(view.map((w) => w.id));
      const workspace = await deps.workspaces.createWorkspace(roots, name);
      if (!known.has(workspace.id)) {
        summary.workspacesCreated += 1;
        view.push({ id: workspace.id, roots });
      }
      return workspace;
    };

    const workspaceFor = (roots: string[], name?: string): Promise<string | undefined> =>
      createWorkspace(roots, name).then(
        (workspace) => workspace.id,
        () => undefined,
      );

    const ensureUnassigned = async (): Promise<string | undefined> => {
      if (unassigned) return unassigned.id;
      try {
        const label = SOURCE_LABELS[origin];
        const folder = `${normalizePathSlashes(await deps.defaultWorkspacePath())}/Imported/${label}`;
        const there = await deps.call<string[]>('migrate_existing_dirs', { paths: [folder] });
        if (there.length === 0) {
          await deps.writeText(
            folder,
            'About this folder.txt',
            t('migration:service.unassigned.readme', { origin: label }),
          );
        }
        const workspace = await createWorkspace([folder], t('migration:service.unassigned.name', { origin: label }));
        unassigned = { id: workspace.id };
        summary.unassignedWorkspace = workspace.name;
        return workspace.id;
      } catch {
        return undefined;
      }
    };

    for (const [index, candidate] of pending.entries()) {
      options.onProgress?.({ done: index, total: pending.length, label: candidate.title });
      const key = dedupKey(candidate.origin, candidate.originId);
      try {
        if (keys.has(key)) {
          summary.skipped += 1;
          continue;
        }
        keys.add(key);
        const session = await loadCandidate(candidate);
        if (!session) {
          summary.skipped += 1;
          continue;
        }
        if (session.notes?.length) {
          summary.notedConversations += 1;
          for (const note of session.notes) noteCounts.set(note, (noteCounts.get(note) ?? 0) + 1);
        }
        summary.turns += session.turns.length;
        summary.tools += countTools(session);

        const roots = candidate.roots ?? (session.cwd ? [session.cwd] : candidate.cwd ? [candidate.cwd] : []);
        const verdict = matchWorkspace(roots, view, existing, createWorkspaces);
        let workspaceId: string | undefined;
        if (verdict.kind === 'create') {
          workspaceId = await workspaceFor(verdict.roots, candidate.workspaceName);
          if (!workspaceId) {
            const deepest = matchWorkspace([verdict.roots[0]!], view, existing, false);
            workspaceId = deepest.kind === 'none' || deepest.kind === 'create' ? undefined : deepest.workspaceId;
          }
        } else if (verdict.kind !== 'none') {
          workspaceId = verdict.workspaceId;
        }
        if (!workspaceId) {
          summary.unbound += 1;
          workspaceId = await ensureUnassigned();
        }
        batch.push(toConversationBundle(session, { workspaceId, now: importedAt }));
      } catch (error) {
        summary.failed.push({ title: candidate.title, error: errorMessage(error) });
      } finally {
        converted.delete(key);
      }
      if (batch.length >= IMPORT_BATCH) await flush();
    }
    await flush();
    options.onProgress?.({ done: pending.length, total: pending.length });
    summary.notes = noteList(noteCounts);
    if (currentMayHaveChanged && previousCurrent) {
      await deps.workspaces.setCurrentWorkspace(previousCurrent).catch(() => undefined);
    }
    return summary;
  }

  return { probeSources, scanSource, importCandidates };
}

export type ImportService = ReturnType<typeof createImportService>;

/**
 * The import where no desktop host can read other tools' data: it finds no source and scans
 * nothing; a candidate handed to it fails with the reason.
 */
export function unavailableImportService(): ImportService {
  return {
    probeSources: async () => [],
    scanSource: async () => ({ candidates: [], truncated: 0, problems: [] }),
    importCandidates: async (_origin, candidates) => ({
      imported: 0,
      skipped: 0,
      failed: candidates.map((candidate) => ({ title: candidate.title, error: t('migration:service.unavailable') })),
      workspacesCreated: 0,
      turns: 0,
      tools: 0,
      unbound: 0,
      notes: [],
      notedConversations: 0,
    }),
  };
}
