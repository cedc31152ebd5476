import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadProjectRules } from '../prompt/projectRules';
import { diskRuleReader } from './testing/diskRuleReader';
import type { StoredWorkspace, WorkspacesDoc } from '../workspaces/workspaceRecords';
import { DEFAULT_SECURITY } from '../workspaces/workspacesStore';
import {
  hooksSectionOf,
  inspectWorkspace,
  inspectWorkspaceAnywhere,
  lspEntriesOf,
  RemoteInspection,
  type InspectorSources,
  type WorkspaceInspection,
} from './inspector';

// Real directories and rule files; the stores without a reader by root answer from the test.
const diskReader = diskRuleReader;

let base: string;
beforeEach(() => {
  base = mkdtempSync(join(tmpdir(), 'qv-inspect-'));
});
afterEach(() => {
  rmSync(base, { recursive: true, force: true });
});

function dir(rel: string, files: Record<string, string> = {}): string {
  const path = join(base, rel);
  mkdirSync(path, { recursive: true });
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(path, name, '..'), { recursive: true });
    writeFileSync(join(path, name), text);
  }
  return path;
}

function workspace(id: string, paths: string[], extra: Partial<StoredWorkspace> = {}): StoredWorkspace {
  return { id, name: id, roots: paths.map((path) => ({ path, addedAt: 1 })), createdAt: 1, sortIndex: 0, ...extra };
}

function sources(workspaces: StoredWorkspace[], overrides: Partial<InspectorSources> = {}): InspectorSources {
  const doc: WorkspacesDoc = { schemaVersion: 2, workspaces, currentId: workspaces[0]!.id, defaults: DEFAULT_SECURITY };
  return {
    loadWorkspaces: async () => structuredClone(doc),
    rootExists: async (path) => statSync(path).isDirectory(),
    sandboxEnforced: () => true,
    shellsCanRun: () => true,
    projectRules: (roots) => loadProjectRules(roots, diskReader),
    projectSkills: async () => ({ project: [], shadowed: [], errors: [] }),
    installedSkillsEnabled: async () => 2,
    mcpCatalog: async (roots) => ({
      servers: [{ name: 'files', source: 'global', state: 'configured', toolCount: 0 }],
      perRoot: roots.map((r) => ({ root: r.path, names: [] })),
    }),
    hooks: async () => ({ project: [], global: 1, warnings: [] }),
    languageServers: async () => [{ name: 'ts', root: workspaces[0]!.roots[0]!.path, status: 'ready' }],
    sessions: async () => ({ total: 3, running: 1 }),
    now: () => 42,
    ...overrides,
  };
}

const messages = (inspection: WorkspaceInspection) => inspection.problems.map((p) => [p.kind, p.message]);

test('nested roots give one problem naming the outer directory first; rules are still read', async () => {
  const outer = dir('outer', { 'AGENTS.md': 'Use tabs.' });
  const inner = dir('outer/inner');
  const other = dir('other', { '.quorvik/rules/style.md': 'Short lines.' });
  const inspection = await inspectWorkspace('w', sources([workspace('w', [inner, other, outer])]));
  expect(messages(inspection)).toEqual([
    [
      'nested-root',
      `Directories are nested: ${outer} and ${inner} (rules would be read twice; keep only the outer one)`,
    ],
  ]);
  expect(inspection.rules.files).toEqual([
    { path: 'other/.quorvik/rules/style.md', root: other, chars: 12, truncated: false },
    { path: 'outer/AGENTS.md', root: outer, chars: 9, truncated: false },
  ]);
  expect(inspection.rules.totalChars).toBe(21);
  expect(inspection.workspace.roots.map((r) => [r.label, r.exists])).toEqual([
    ['inner', true],
    ['other', true],
    ['outer', true],
  ]);
});

test('a missing root is reported and marked; a web-only workspace counts its roots as present', async () => {
  const present = dir('here');
  const gone = join(base, 'gone');
  const inspection = await inspectWorkspace('w', sources([workspace('w', [present, gone])]));
  expect(messages(inspection)).toEqual([['root-missing', `Directory missing or inaccessible: ${gone}`]]);
  expect(inspection.workspace.roots.map((r) => r.exists)).toEqual([true, false]);

  const mcpCatalog = vi.fn();
  const web = await inspectWorkspace(
    'web',
    sources([workspace('web', ['web://download'])], {
      rootExists: () => Promise.reject(new Error('no file system')),
      mcpCatalog,
    }),
  );
  expect(web.problems).toEqual([]);
  expect(web.workspace.roots[0]!.exists).toBe(true);
  expect(mcpCatalog).not.toHaveBeenCalled();
});

test.each([
  ['projectRules', 'project rules', (i: WorkspaceInspection) => i.rules.files.length],
  ['projectSkills', 'project skills', (i: WorkspaceInspection) => i.skills.project.length],
  ['installedSkillsEnabled', 'installed skills', (i: WorkspaceInspection) => i.skills.installedEnabled],
  ['languageServers', 'language servers', (i: WorkspaceInspection) => i.lsp.length],
  ['sessions', 'sessions', (i: WorkspaceInspection) => i.sessions.total],
  ['mcpCatalog', 'MCP', (i: WorkspaceInspection) => i.mcp.servers.length],
  ['hooks', 'Hooks', (i: WorkspaceInspection) => i.hooks.global],
] as const)('a failing %s marks only its own section', async (source, section, emptied) => {
  const root = dir('p', { 'AGENTS.md': 'Rules.' });
  const fail = { [source]: () => Promise.reject(new Error('store offline')) };
  const healthy = await inspectWorkspace(
    'w',
    sources([workspace('w', [root])], {
      projectSkills: async () => ({ project: [{ id: 'x', name: 'X', root, enabled: true }], shadowed: [], errors: [] }),
    }),
  );
  const broken = await inspectWorkspace(
    'w',
    sources([workspace('w', [root])], {
      projectSkills: async () => ({ project: [{ id: 'x', name: 'X', root, enabled: true }], shadowed: [], errors: [] }),
      ...fail,
    }),
  );
  expect(messages(broken)).toEqual([['section-failed', `Failed to read ${section}: store offline`]]);
  expect(emptied(healthy)).toBeGreaterThan(0);
  expect(emptied(broken)).toBe(0);
  // Everything else is what the healthy run read.
  const rest = (i: WorkspaceInspection) => ({
    rules: source === 'projectRules' ? null : i.rules,
    sessions: source === 'sessions' ? null : i.sessions,
    lsp: source === 'languageServers' ? null : i.lsp,
    security: i.security,
  });
  expect(rest(broken)).toEqual(rest(healthy));
});

test('an MCP server configured under two roots: the earlier root wins', async () => {
  const [a, b, c] = [dir('a'), dir('b'), dir('c')];
  const catalog = {
    [a]: ['search', 'files'],
    [b]: ['files'],
    [c]: ['files', 'db'],
  } as Record<string, string[]>;
  const inspection = await inspectWorkspace(
    'w',
    sources([workspace('w', [a, b, c])], {
      mcpCatalog: async (roots) => ({
        servers: [],
        perRoot: roots.map((r) => ({ root: r.path, names: catalog[r.path]! })),
      }),
    }),
  );
  expect(messages(inspection)).toEqual([
    [
      'mcp-duplicate',
      `MCP server "files" is configured in both ${a} and ${b}; the one in ${a} wins (earlier directory first)`,
    ],
    [
      'mcp-duplicate',
      `MCP server "files" is configured in both ${a} and ${c}; the one in ${a} wins (earlier directory first)`,
    ],
  ]);

  const single = await inspectWorkspace(
    'w',
    sources([workspace('w', [a])], {
      mcpCatalog: async () => ({ servers: [], perRoot: [{ root: a, names: ['files', 'files'] }] }),
    }),
  );
  expect(single.problems).toEqual([]);
  expect(single.mcp.perRoot).toEqual([]);
});

test('problems found by the stores read as their texts', async () => {
  const root = dir('p');
  const inspection = await inspectWorkspace(
    'w',
    sources([workspace('w', [root])], {
      projectRules: async () => ({ files: [], text: '', skipped: 2 }),
      projectSkills: async () => ({
        project: [],
        shadowed: [{ id: 'deploy', root, shadowedBy: '~/.quorvik/skills' }],
        errors: [{ path: `${root}/.quorvik/skills/x/SKILL.md`, reason: 'no front matter' }],
      }),
      hooks: async () => ({
        project: [],
        global: 0,
        warnings: [{ path: `${root}/.quorvik/hooks.json`, messages: ['bad matcher', 'unknown event'] }],
      }),
      languageServers: async () => [
        { name: 'rust', root, status: 'crashed', lastError: 'exit 101' },
        { name: 'go', root, status: 'crashed' },
        { name: 'ts', root, status: 'ready' },
      ],
    }),
  );
  expect(messages(inspection)).toEqual([
    ['rule-skipped', '2 .cursor/rules only trigger by glob and were not added to the prompt (needs alwaysApply: true)'],
    ['skill-error', `Skill ${root}/.quorvik/skills/x/SKILL.md could not be read: no front matter`],
    ['skill-shadowed', `Skill "deploy" in ${root} is shadowed by the same-named skill in ~/.quorvik/skills`],
    ['hooks-warning', `${root}/.quorvik/hooks.json: bad matcher; unknown event`],
    ['lsp-crashed', 'Language server rust crashed: exit 101'],
    ['lsp-crashed', 'Language server go crashed'],
  ]);
});

test('security comes from the workspace when it has its own, else from the defaults', async () => {
  const root = dir('p');
  const own = { ...DEFAULT_SECURITY, approvalMode: 'full' as const };
  const inspection = await inspectWorkspace(
    'w',
    sources([workspace('w', [root], { security: own }), workspace('g', [root])]),
  );
  expect(inspection.security).toEqual({ effective: own, source: 'custom', enforced: true });
  expect(inspection.workspace).toMatchObject({ isCurrent: true, archived: false, pinned: false });
  const global = await inspectWorkspace(
    'g',
    sources([workspace('w', [root]), workspace('g', [root], { archivedAt: 5 })]),
  );
  expect(global.security).toEqual({ effective: DEFAULT_SECURITY, source: 'global', enforced: true });
  expect(global.workspace).toMatchObject({ isCurrent: false, archived: true });
});

test('an unknown id fails with its text', async () => {
  await expect(inspectWorkspace('nope', sources([workspace('w', [dir('p')])]))).rejects.toThrow(
    'No workspace with id nope',
  );
});

test('in remote mode the executor inspects, and its security is normalized here', async () => {
  const root = dir('p');
  const local = await inspectWorkspace('w', sources([workspace('w', [root])]));
  const remoteInspection = new RemoteInspection();
  remoteInspection.use(async (id) => ({
    ...local,
    workspace: { ...local.workspace, id },
    security: { effective: { approvalMode: 'bogus' } as never, source: 'custom', enforced: false },
  }));
  const remote = await inspectWorkspaceAnywhere('remote-w', sources([workspace('w', [root])]), remoteInspection);
  expect(remote.workspace.id).toBe('remote-w');
  expect(remote.security.effective).toEqual(DEFAULT_SECURITY);
  remoteInspection.use(null);
  expect((await inspectWorkspaceAnywhere('w', sources([workspace('w', [root])]), remoteInspection)).workspace.id).toBe(
    'w',
  );
});

test('hooks count per root with their events; user-level ones count as global', () => {
  const hook = (id: string, source: 'user' | 'project', workspaceRoot?: string) => ({
    id,
    type: 'command' as const,
    command: 'true',
    source,
    ...(workspaceRoot ? { workspaceRoot } : {}),
  });
  const section = hooksSectionOf(
    {
      byEvent: {
        PreToolUse: [hook('a', 'project', '/p/one'), hook('b', 'user'), hook('c', 'project', '/p/two')],
        Stop: [hook('d', 'project', '/p/one'), hook('e', 'user')],
      },
      warnings: [{ source: 'project', path: '/p/one/.quorvik/hooks.json', messages: ['x'] }],
      projectRaws: [],
    },
    ['/p/one', '/p/two', '/p/three'],
  );
  expect(section).toEqual({
    project: [
      { root: '/p/one', count: 2, events: ['PreToolUse', 'Stop'] },
      { root: '/p/two', count: 1, events: ['PreToolUse'] },
    ],
    global: 2,
    warnings: [{ path: '/p/one/.quorvik/hooks.json', messages: ['x'] }],
  });
});

test.each<[string, unknown[], string[]]>([
  [
    'servers that could start here, or that ran, are shown with their state',
    [
      { name: 'clangd', available: true, status: 'idle', lastError: null },
      { name: 'pyright', available: false, status: 'idle', lastError: null },
      { name: 'gopls', available: false, status: 'crashed', lastError: 'exited with 2' },
      { name: 'c', available: true, status: 'needs_approval' },
    ],
    ['clangd idle', 'gopls crashed: exited with 2', 'c needs_approval'],
  ],
  ['rows without a name or state are skipped', [null, 'clangd', { name: 'x' }, { status: 'running' }], []],
])('language-server rows of a root: %s', (_name, rows, shown) => {
  const entries = lspEntriesOf('/repo', rows);
  expect(entries.every((e) => e.root === '/repo')).toBe(true);
  expect(entries.map((e) => `${e.name} ${e.status}${e.lastError ? `: ${e.lastError}` : ''}`)).toEqual(shown);
});
