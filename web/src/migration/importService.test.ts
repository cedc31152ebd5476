import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { CmdHost, cmdHostAvailable } from '../../test/cmdHost';
import { SessionMeta, type DocStore } from '../agent/workspaces/sessionMeta';
import { WorkspacesStore } from '../agent/workspaces/workspacesStore';
import { defaultWorkspacePath, workspaceWriteText } from '../core/bridge/bridge';
import { createLocalConversations, type LocalConversations } from '../core/conversations/localConversations';
import { callNative } from '../core/host/callNative';
import { createImportService, type ImportService } from './importService';

function memoryDoc(): DocStore {
  let value: unknown = null;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

const line = (record: unknown) => JSON.stringify(record);

/** A Codex rollout file of one prompt, in a project folder. */
function rollout(id: string, cwd: string, prompt: string, at: string): string {
  return [
    line({ type: 'session_meta', timestamp: at, payload: { id, cwd } }),
    line({ type: 'response_item', timestamp: at, payload: { type: 'message', role: 'user', content: prompt } }),
    line({ type: 'response_item', timestamp: at, payload: { type: 'message', role: 'assistant', content: 'done' } }),
  ].join('\n');
}

// Each case drives the real test host (and python3 for a database): slow on a loaded machine.
describe.skipIf(!cmdHostAvailable)(
  'importing sessions of other tools through the desktop commands',
  { timeout: 60_000 },
  () => {
    let host: CmdHost;
    let conversations: LocalConversations;
    let workspaces: WorkspacesStore;
    let service: ImportService;
    let sessions: string;

    function writeRollout(name: string, id: string, cwd: string, prompt: string, at = '2025-05-01T10:00:00Z'): void {
      writeFileSync(join(sessions, name), rollout(id, cwd, prompt, at));
    }

    beforeEach(async () => {
      host = new CmdHost();
      host.attach();
      sessions = join(host.home, '.codex/sessions/2025/05');
      mkdirSync(sessions, { recursive: true });
      conversations = createLocalConversations();
      await conversations.init();
      workspaces = new WorkspacesStore({
        store: memoryDoc(),
        meta: new SessionMeta(memoryDoc()),
        conversationWorkspace: async () => undefined,
        setConversationWorkspace: async () => undefined,
      });
      service = createImportService({
        call: (command, args) => callNative(command, args),
        conversations,
        workspaces,
        defaultWorkspacePath,
        writeText: (root, path, text) => workspaceWriteText(root, path, text),
      });
    });
    afterEach(async () => {
      await host.close();
    });

    test('the probe finds the source; a scan keeps the later of two files of one session', async () => {
      writeRollout('rollout-a.jsonl', 'same', '/nowhere', 'first version', '2025-05-01T10:00:00Z');
      writeRollout('rollout-b.jsonl', 'same', '/nowhere', 'second version', '2025-05-02T10:00:00Z');
      writeRollout('rollout-c.jsonl', 'other', '/nowhere', 'another', '2025-04-01T10:00:00Z');
      writeFileSync(
        join(sessions, 'rollout-sys.jsonl'),
        line({
          type: 'response_item',
          payload: { type: 'message', role: 'user', content: '<environment_context>x</environment_context>' },
        }),
      );
      const probe = await service.probeSources();
      expect(probe.map((row) => row.kind)).toEqual(['codex', 'claude-code', 'cursor', 'workbuddy', 'zcode']);
      expect(probe[0]).toMatchObject({ installed: true, sessions: 4, root: join(host.home, '.codex') });

      const progress: [number, number][] = [];
      const scan = await service.scanSource('codex', (done, total) => progress.push([done, total]));
      expect(scan.problems).toEqual([]);
      expect(scan.candidates.map((c) => [c.originId, c.title, c.imported])).toEqual([
        ['same', 'second version', false],
        ['other', 'another', false],
      ]);
      expect(progress.at(-1)).toEqual([4, 4]);
    });

    test('sessions are filed by folder, unmatched ones go to the unassigned workspace, the current one stays', async () => {
      const upper = join(host.home, 'code/Proj');
      const lower = join(host.home, 'code/proj');
      mkdirSync(upper, { recursive: true });
      mkdirSync(lower, { recursive: true });
      const before = await workspaces.createWorkspace([join(host.home, 'code')], 'Code');
      writeRollout('rollout-1.jsonl', 's1', upper, 'in Proj');
      writeRollout('rollout-2.jsonl', 's2', lower, 'in proj');
      writeRollout('rollout-3.jsonl', 's3', '/srv/gone/project', 'remote one');
      writeRollout('rollout-4.jsonl', 's4', '/tmp', 'in a system folder');

      const scan = await service.scanSource('codex');
      const summary = await service.importCandidates('codex', scan.candidates);
      expect(summary).toMatchObject({
        imported: 4,
        skipped: 0,
        failed: [],
        turns: 4,
        unbound: 2,
        workspacesCreated: 3,
      });
      expect(summary.unassignedWorkspace).toBe('Codex (unassigned)');

      const doc = await workspaces.loadWorkspaces();
      expect(doc.currentId).toBe(before.id);
      const byName = new Map(doc.workspaces.map((w) => [w.name, w.roots.map((r) => r.path)]));
      const unassignedFolder = join(await defaultWorkspacePath(), 'Imported/Codex');
      expect(byName.get('Codex (unassigned)')).toEqual([unassignedFolder]);
      expect(readFileSync(join(unassignedFolder, 'About this folder.txt'), 'utf8')).toMatch(
        /^This is the folder of the "Codex \(unassigned\)" workspace\.\n/,
      );
      expect([...byName.values()].filter((roots) => roots[0] === upper || roots[0] === lower)).toHaveLength(2);

      const rows = await conversations.list();
      const workspaceOf = (originId: string) => rows.find((r) => r.originId === originId)?.workspaceId;
      const idOf = (root: string) => doc.workspaces.find((w) => w.roots[0]?.path === root)?.id;
      expect(workspaceOf('s1')).toBe(idOf(upper));
      expect(workspaceOf('s2')).toBe(idOf(lower));
      expect(workspaceOf('s3')).toBe(idOf(unassignedFolder));
      // A system folder never becomes a workspace: that session goes to the unassigned one.
      expect(doc.workspaces.some((w) => w.roots.some((r) => r.path === '/tmp'))).toBe(false);
      expect(workspaceOf('s4')).toBe(idOf(unassignedFolder));
    });

    test('re-runs skip what is there, also keys that appeared after the scan; deleted ones come back', async () => {
      writeRollout('rollout-1.jsonl', 'k1', '/nowhere', 'one');
      writeRollout('rollout-2.jsonl', 'k2', '/nowhere', 'two');
      const first = await service.scanSource('codex');
      const other = createImportService({
        call: (command, args) => callNative(command, args),
        conversations,
        workspaces,
        defaultWorkspacePath,
        writeText: (root, path, text) => workspaceWriteText(root, path, text),
      });
      const early = await other.scanSource('codex');
      await other.importCandidates(
        'codex',
        early.candidates.filter((c) => c.originId === 'k1'),
      );

      const summary = await service.importCandidates('codex', first.candidates, { createWorkspaces: false });
      expect(summary).toMatchObject({ imported: 1, skipped: 1 });

      const again = await service.scanSource('codex');
      expect(again.candidates.map((c) => c.imported)).toEqual([true, true]);
      expect(await service.importCandidates('codex', again.candidates)).toMatchObject({ imported: 0, skipped: 2 });

      const k1 = (await conversations.list()).find((r) => r.originId === 'k1')!;
      await conversations.setArchived(k1.id, true);
      expect((await service.scanSource('codex')).candidates.find((c) => c.originId === 'k1')?.imported).toBe(true);
      await conversations.delete(k1.id);
      const offered = (await service.scanSource('codex')).candidates.find((c) => c.originId === 'k1')!;
      expect(offered.imported).toBe(false);
      expect(await service.importCandidates('codex', [offered])).toMatchObject({ imported: 1 });
    });

    test('a scan offers at most 2000 sessions and says how many more there are', async () => {
      for (let i = 0; i < 2005; i++) writeRollout(`rollout-${i}.jsonl`, `id-${i}`, '/nowhere', `prompt ${i}`);
      const scan = await service.scanSource('codex');
      expect(scan.candidates).toHaveLength(2000);
      expect(scan.truncated).toBe(5);
    }, 60_000);

    test('a Cursor session over two folders makes one two-root workspace named after its workspace file', async () => {
      await expect(service.scanSource('cursor')).rejects.toThrow('Cursor session database not found');
      const a = join(host.home, 'src/app');
      const b = join(host.home, 'src/lib');
      mkdirSync(a, { recursive: true });
      mkdirSync(b, { recursive: true });
      const db = join(host.home, '.config/Cursor/User/globalStorage/state.vscdb');
      mkdirSync(join(db, '..'), { recursive: true });
      const entries = {
        entries: [
          {
            workspaceId: 'w',
            paths: [{ uri: { fsPath: a } }, { uri: { fsPath: b } }],
            configPath: 'file:///x/Both%20Sides.code-workspace',
          },
        ],
      };
      const composer = {
        composerId: 'c1',
        workspaceIdentifier: { id: 'w' },
        name: 'Two sides',
        createdAt: 1_700_000_000_000,
        fullConversationHeadersOnly: [{ bubbleId: 'b1' }, { bubbleId: 'b2' }],
      };
      const rows: [string, unknown][] = [
        ['composerData:c1', composer],
        ['bubbleId:c1:b1', { type: 1, text: 'join them' }],
        ['bubbleId:c1:b2', { type: 2, text: 'joined' }],
      ];
      execFileSync('python3', [
        '-c',
        'import sqlite3,sys,json\n' +
          'c=sqlite3.connect(sys.argv[1])\n' +
          'c.execute("CREATE TABLE ItemTable(key TEXT, value TEXT)")\n' +
          'c.execute("CREATE TABLE cursorDiskKV(key TEXT, value TEXT)")\n' +
          'c.execute("INSERT INTO ItemTable VALUES (?,?)", ("workspaceMetadata.entries", sys.argv[2]))\n' +
          'c.executemany("INSERT INTO cursorDiskKV VALUES (?,?)", json.loads(sys.argv[3]))\n' +
          'c.commit()\n',
        db,
        JSON.stringify(entries),
        JSON.stringify(rows.map(([key, value]) => [key, JSON.stringify(value)])),
      ]);
      const scan = await service.scanSource('cursor');
      expect(scan.candidates).toEqual([
        {
          origin: 'cursor',
          originId: 'c1',
          title: 'Two sides',
          updatedAt: 1_700_000_000_000,
          size: 2,
          group: 'Both Sides · 2 folders',
          cwd: a,
          roots: [a, b],
          workspaceName: 'Both Sides',
          imported: false,
        },
      ]);
      const summary = await service.importCandidates('cursor', scan.candidates);
      expect(summary).toMatchObject({ imported: 1, workspacesCreated: 1, unbound: 0 });
      const created = (await workspaces.loadWorkspaces()).workspaces.find((w) => w.name === 'Both Sides');
      expect(created?.roots.map((r) => r.path)).toEqual([a, b]);
      const row = (await conversations.list())[0]!;
      expect(row).toMatchObject({ origin: 'cursor', originId: 'c1', workspaceId: created?.id });
      expect((await conversations.load(row.id))?.messages.map((m) => m.content)).toEqual(['join them', 'joined']);
    });
  },
);
