import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { FakeShell } from '../../../test/fakeShell';
import { skillsDisk, testSkills, workspaceDisk } from '../../../test/skillsDisk';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { SkillsServices } from '../../skills/services';
import { preloadMarkdown } from '../../view/markdown/Markdown';
import { takePendingDraft } from '../scaffold/pendingComposer';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import { groupTextKey, TOOL_GROUPS } from '../../agent/tools/registry';
import { enUS } from '../../core/i18n/enUS';
import { zhCN } from '../../core/i18n/zhCN';
import type { Tree } from '../../core/i18n/bundle';
import { SkillsPage } from './SkillsPage';
import { shareStore } from '../../core/share/shareStore';
import type { ShareSource } from '../../preview/share/shareSources';
import { TOOL_GROUP_ICONS } from './ToolGroupIcon';
import { clipManualPreview, defaultSkillsTab, parseSkillsSearch } from './skillsPageModel';
import { shellTestRoot, testWorkspaces } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const formFactor = vi.hoisted(() => ({ current: 'desktop' as 'desktop' | 'phone' }));
vi.mock('../../view/hooks/useFormFactor', () => ({
  useFormFactor: () => formFactor.current,
  useIsPhone: () => formFactor.current === 'phone',
}));
vi.mock('../../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

const root = createRootRoute({ component: Outlet });
const routeTree = root.addChildren([
  createRoute({
    getParentRoute: () => root,
    path: '/skills',
    validateSearch: parseSkillsSearch,
    component: SkillsPage,
  }),
  createRoute({ getParentRoute: () => root, path: '/chat/$sessionId', component: () => <p>chat page</p> }),
]);

const manual = (name: string, extra = '') =>
  `---\nname: ${name}\ndescription: ${name} does things\n${extra}---\nDo ${name}.\n`;

/** A workspace "/repo" whose files the two workspace commands answer from memory. */
function repo(shell: FakeShell, files: Record<string, string>) {
  workspaceDisk(shell, files);
  const doc = { workspaces: [{ id: 'w1', name: 'repo', roots: [{ path: '/repo' }] }], currentId: 'w1' };
  shellRoot.install({
    workspaces: testWorkspaces({
      doc: () => doc,
      load: async () => undefined,
      switchTo: async () => undefined,
      subscribe: () => () => undefined,
    }),
  });
}

// The manual body renders through the lazily loaded Markdown renderer; load it once up front.
beforeAll(async () => {
  await preloadMarkdown();
}, 30_000);

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
let skills: SkillsServices;

beforeEach(() => {
  formFactor.current = 'desktop';
  shell = new FakeShell();
  disk = skillsDisk(shell);
  skills = testSkills();
  dismissAllToasts();
  shellRoot.reset();
  agentOn = true;
});

/** Whether the service's Agent mode is on for the page opened next. */
let agentOn = true;

async function openPage(url: string) {
  const router = createRouter({ routeTree, history: createMemoryHistory({ initialEntries: [url] }) });
  const services = shellRoot.over(viewServicesOver(undefined, { skills }));
  services.skillsPage.agentEnabled = async () => agentOn;
  render(
    <ServicesProvider services={services}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await screen.findByTestId('skills-page');
  return router;
}

const row = (item: string) => screen.getAllByTestId('skills-row').find((r) => r.dataset.item === item);

test('"item=skill:workspace-board" opens the built-in manuals tab with that manual’s detail', async () => {
  await openPage('/skills?item=skill:workspace-board');
  const page = screen.getByTestId('skills-page');
  expect(page.dataset.tab).toBe('manuals');
  const detail = await screen.findByTestId('skill-detail');
  expect(detail.dataset.id).toBe('workspace-board');
  expect(detail.dataset.origin).toBe('bundled');
  expect(detail.textContent).toContain('Workspace boards');
  expect(detail.textContent).toContain('its contents are not shown here');
  // A built-in manual offers no delete and shows no body.
  expect(screen.queryByTestId('skill-detail-delete')).toBeNull();
  expect(screen.queryByTestId('skills-manual-body')).toBeNull();
});

test.each([
  [true, false],
  [false, true],
])('with the service Agent mode on=%s the notice shows: %s', async (on, shown) => {
  agentOn = on;
  await openPage('/skills');
  // The answer is in once the page has settled.
  await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
  expect(!!screen.queryByTestId('skills-agent-off')).toBe(shown);
  if (shown)
    expect(screen.getByTestId('skills-agent-off').textContent).toContain('built-in local capabilities are unaffected');
});

test.each([
  [undefined, 'mine'],
  ['env', 'tools'],
  ['group:web', 'tools'],
  ['skill:workspace-board', 'manuals'],
  ['skill:my-own', 'mine'],
  ['project:notes', 'mine'],
])('item %s defaults to the %s tab', (item, tab) => {
  expect(defaultSkillsTab(item)).toBe(tab);
});

test('a project skill shadowed by an enabled custom skill is "Not in effect"; deleting the local copy warns and trashes it', async () => {
  disk.files.set('notes/SKILL.md', manual('notes'));
  disk.files.set('notes/extra.txt', 'x');
  repo(shell, {
    '/repo/.claude/skills/notes/SKILL.md': manual('notes'),
    '/repo/.quorvik/skills/lint/SKILL.md': manual('lint'),
    '/repo/.cursor/skills/broken/SKILL.md': 'no front matter',
  });
  await openPage('/skills');
  await waitFor(() => expect(row('project:notes')).toBeTruthy());
  const shadowed = row('project:notes')!;
  expect(shadowed.textContent).toContain('Not in effect');
  expect(shadowed.textContent).toContain('.claude/skills');
  expect(shadowed.dataset.inactive).toBe('true');
  expect(row('project:lint')!.textContent).not.toContain('Not in effect');
  expect(screen.getByTestId('skills-project-error').textContent).toContain('.cursor/skills/broken/SKILL.md');

  await act(async () => fireEvent.click(shadowed));
  expect((await screen.findByTestId('skill-shadowed')).textContent).toContain('has no effect');

  await act(async () => fireEvent.click(row('skill:notes')!));
  await act(async () => fireEvent.click(await screen.findByTestId('skill-detail-delete')));
  const dialog = await screen.findByTestId('skill-delete');
  await waitFor(() => expect(within(dialog).getByTestId('skill-delete-body').textContent).toContain('(2 files)'));
  expect(within(dialog).getByTestId('skill-delete-body').textContent).toContain('/home/u/.quorvik/skills/notes');
  expect(within(dialog).getByTestId('skill-delete-project').textContent).toContain('it takes effect');
  await act(async () => fireEvent.click(within(dialog).getByTestId('skill-delete-confirm')));
  expect(disk.trash).toEqual(['notes']);
  expect(currentToasts().map((t) => t.title)).toContain('Deleted "notes"');
  await waitFor(() => expect(row('skill:notes')).toBeUndefined());
  expect(row('project:notes')!.textContent).not.toContain('Not in effect');
});

test('switches and the invocation choice go through the store and survive a reload', async () => {
  disk.files.set('notes/SKILL.md', manual('notes'));
  await openPage('/skills?item=skill:notes');
  const detail = await screen.findByTestId('skill-detail');
  expect(detail.dataset.id).toBe('notes');
  await act(async () => fireEvent.click(screen.getByTestId('skill-invocation-manual')));
  await waitFor(() => expect(row('skill:notes')!.textContent).toContain('Manual'));
  await act(async () => fireEvent.click(within(row('skill:notes')!).getByRole('switch')));
  await waitFor(() => expect(row('skill:notes')!.textContent).toContain('Disabled'));
  await skills.installed.load();
  expect(skills.installed.snapshot().find((s) => s.id === 'notes')).toMatchObject({ enabled: false, manualOnly: true });
});

test('a custom skill’s manual is rendered as Markdown', async () => {
  const body = '# Release steps\n\nRun `npm test` **before** tagging.\n\n- bump\n- tag\n';
  disk.files.set('notes/SKILL.md', `---\nname: notes\ndescription: notes does things\n---\n${body}`);
  await openPage('/skills?item=skill:notes');
  const manualBody = await screen.findByTestId('skills-manual-body');
  await waitFor(() => expect(within(manualBody).getByRole('heading', { name: 'Release steps' })).toBeTruthy());
  expect(manualBody.querySelector('strong, [data-streamdown="strong"]')?.textContent).toBe('before');
  expect(manualBody.querySelector('code')?.textContent).toBe('npm test');
  expect(
    within(manualBody)
      .getAllByRole('listitem')
      .map((li) => li.textContent),
  ).toEqual(['bump', 'tag']);
  expect(manualBody.textContent).not.toContain('**');
  expect(manualBody.dataset.collapsed).toBe('false');
  expect(screen.queryByText('Show all')).toBeNull();
});

test('a long manual starts collapsed to its preview and expands to the whole text', async () => {
  const paragraph = (n: number) => `Paragraph ${n} ${'word '.repeat(120)}`;
  const body = [...Array.from({ length: 6 }, (_, i) => paragraph(i + 1)), '## Tail section', 'the end'].join('\n\n');
  disk.files.set('notes/SKILL.md', `---\nname: notes\ndescription: notes does things\n---\n${body}\n`);
  await openPage('/skills?item=skill:notes');
  const manualBody = await screen.findByTestId('skills-manual-body');
  await waitFor(() => expect(within(manualBody).getAllByRole('paragraph').length).toBeGreaterThan(0));
  expect(manualBody.dataset.collapsed).toBe('true');
  expect(manualBody.style.maxHeight).toBe('26rem');
  // The preview ends at the first blank line after 2400 characters: paragraphs 1 to 4 only.
  expect(manualBody.textContent).toContain('Paragraph 4');
  expect(manualBody.textContent).not.toContain('Paragraph 5');
  expect(within(manualBody).queryByRole('heading')).toBeNull();

  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Show all' })));
  await waitFor(() => expect(within(manualBody).getByRole('heading', { name: 'Tail section' })).toBeTruthy());
  expect(manualBody.dataset.collapsed).toBe('false');
  expect(manualBody.style.maxHeight).toBe('');

  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Collapse' })));
  await waitFor(() => expect(manualBody.textContent).not.toContain('Tail section'));
  expect(manualBody.dataset.collapsed).toBe('true');
});

test('free text is handed to the agent without a fetch', async () => {
  const router = await openPage('/skills');
  await act(async () => fireEvent.click(screen.getByTestId('skills-import')));
  const input = await screen.findByTestId('skill-import-input');
  fireEvent.change(input, { target: { value: 'make a skill for release notes' } });
  await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
  await screen.findByText('chat page');
  expect(router.state.location.pathname).toBe('/chat/new');
  expect(takePendingDraft()?.text).toMatch(/^Help me import a skill: make a skill for release notes/);
  expect(shell.calls.filter((c) => /fetch|scan/.test(c.command))).toEqual([]);
});

test('a folder with three skills offers three; installing one closes the dialog and lists it under custom skills', async () => {
  const found = ['alpha', 'beta', 'gamma'].map((id) => ({
    dir: `/src/kit/${id}`,
    rel: id,
    manual: manual(id),
    files: ['SKILL.md', 'run.sh'],
    skipped: [],
    bytes: 9,
  }));
  shell.on('skills_scan_dir', () => found);
  shell.on('skills_import_dir', (a) => {
    disk.files.set(`${String(a.skillId)}/SKILL.md`, manual(String(a.skillId)));
    return {
      dir: `/home/u/.quorvik/skills/${String(a.skillId)}`,
      files: ['SKILL.md', 'run.sh'],
      skipped: [],
      bytes: 9,
    };
  });
  await openPage('/skills');
  expect(screen.getByText('No custom skills yet')).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByTestId('skills-import')));
  fireEvent.change(screen.getByTestId('skill-import-input'), { target: { value: '/src/kit' } });
  await act(async () => fireEvent.click(screen.getByTestId('skill-import-continue')));
  const candidates = await screen.findAllByTestId('skill-import-candidate');
  expect(candidates.map((c) => c.dataset.id)).toEqual(['alpha', 'beta', 'gamma']);
  expect(candidates[1]!.textContent).toContain('+1 files');
  await act(async () => fireEvent.click(within(candidates[1]!).getByTestId('skill-import-install')));
  await waitFor(() => expect(screen.queryByTestId('skill-import')).toBeNull());
  expect(currentToasts().map((t) => t.title)).toContain('Installed skill "beta" (1 bundled files)');
  await waitFor(() => expect(row('skill:beta')).toBeTruthy());
  expect(within(screen.getByTestId('skills-custom-section')).getAllByTestId('skills-row')).toHaveLength(1);
});

test('a source without SKILL.md warns and returns to the input', async () => {
  shell.on('skills_scan_dir', () => []);
  await openPage('/skills');
  await act(async () => fireEvent.click(screen.getByTestId('skills-import')));
  fireEvent.change(screen.getByTestId('skill-import-input'), { target: { value: '/src/empty' } });
  await act(async () => fireEvent.click(screen.getByTestId('skill-import-continue')));
  await waitFor(() => expect(currentToasts().some((t) => t.tone === 'warn')).toBe(true));
  expect(screen.getByTestId('skill-import-input')).toBeTruthy();
  expect(screen.queryByTestId('skill-import-candidates')).toBeNull();
});

test('on a phone the list and the detail come one after the other', async () => {
  formFactor.current = 'phone';
  disk.files.set('notes/SKILL.md', manual('notes'));
  const router = await openPage('/skills');
  const page = screen.getByTestId('skills-page');
  expect(page.dataset.layout).toBe('stack');
  expect(screen.getByText('Tools & manuals')).toBeTruthy();
  // Nothing is selected on its own: the list stands alone.
  expect(screen.queryByTestId('skill-detail')).toBeNull();
  await waitFor(() => expect(row('skill:notes')).toBeTruthy());
  await act(async () => fireEvent.click(row('skill:notes')!));
  expect((await screen.findByTestId('skill-detail')).dataset.id).toBe('notes');
  expect(screen.queryByTestId('skills-list')).toBeNull();
  expect(router.state.location.search).toMatchObject({ item: 'skill:notes' });
  await act(async () => fireEvent.click(screen.getByTestId('skills-back')));
  await screen.findByTestId('skills-list');
  expect(router.state.location.search).not.toHaveProperty('item');
});

test('the tools tab lists the local runtime first and switches an optional group', async () => {
  shell.on('machine_info', () => ({
    os: 'linux',
    arch: 'x86_64',
    defaultShell: '/bin/bash',
    tools: [{ name: 'git', version: '2.39' }],
  }));
  repo(shell, {});
  await openPage('/skills?tab=tools');
  const items = screen.getAllByTestId('skills-row').map((r) => r.dataset.item);
  expect(items[0]).toBe('env');
  expect(items).toContain('group:fs');
  const detail = await screen.findByTestId('runtime-detail');
  await waitFor(() => expect(detail.textContent).toContain('git'));
  expect(detail.textContent).toContain('linux · x86_64');
  const web = row('group:web')!;
  await act(async () => fireEvent.click(within(web).getByRole('switch')));
  expect(row('group:web')!.dataset.inactive).toBe('true');
  // Base groups have no switch.
  expect(within(row('group:fs')!).queryByRole('switch')).toBeNull();
});

test('an optional group turns off and on from its row menu; its detail lists the tools by title', async () => {
  await openPage('/skills?tab=tools&item=group:web');
  const openMenu = async () => {
    await act(async () => fireEvent.click(within(row('group:web')!).getByTestId('skills-group-menu')));
    return screen.getByRole('menu');
  };
  await act(async () => fireEvent.click(within(await openMenu()).getByRole('menuitem', { name: 'Turn off' })));
  expect(row('group:web')!.dataset.inactive).toBe('true');
  expect(within(row('group:web')!).getByRole('switch').getAttribute('aria-checked')).toBe('false');
  expect(screen.getByTestId('tool-group-off-hint').textContent).toBe(
    'When off, the model has no internet access and answers from its own knowledge only',
  );
  await act(async () => fireEvent.click(within(await openMenu()).getByRole('menuitem', { name: 'Turn on' })));
  expect(row('group:web')!.dataset.inactive).toBeUndefined();
  // Base groups offer neither a switch nor a menu.
  expect(within(row('group:fs')!).queryByTestId('skills-group-menu')).toBeNull();

  const tools = within(screen.getByTestId('tool-group-tools')).getAllByRole('listitem');
  const search = tools.find((li) => li.title === 'search_web')!;
  expect(search.textContent).toBe('Web search');
});

test('on a phone a custom skill’s delete sits in the detail head’s menu', async () => {
  formFactor.current = 'phone';
  disk.files.set('notes/SKILL.md', manual('notes'));
  await openPage('/skills?item=skill:notes');
  const detail = await screen.findByTestId('skill-detail');
  expect(within(detail).queryByRole('button', { name: 'Delete' })).toBeNull();
  await act(async () => fireEvent.click(within(detail).getByTestId('skill-detail-menu')));
  await act(async () => fireEvent.click(screen.getByTestId('skill-detail-delete')));
  expect((await screen.findByTestId('skill-delete')).textContent).toContain('Delete skill "notes"?');
});

test('the local runtime row reads the machine only on the tools tab and names the workspace and its system', async () => {
  let answer: (info: unknown) => void = () => undefined;
  shell.on('machine_info', () => new Promise((resolve) => (answer = resolve)));
  repo(shell, {});
  const router = await openPage('/skills?tab=mine');
  await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
  expect(shell.callsOf('machine_info')).toEqual([]);

  await act(async () => router.navigate({ to: '/skills', search: { tab: 'tools', item: 'group:web' } as never }));
  await waitFor(() => expect(shell.callsOf('machine_info')).toHaveLength(1));
  expect(shell.callsOf('machine_info')[0]!.args).toMatchObject({ workspace: '/repo' });
  expect(row('env')!.textContent).toContain('Reading the current workspace and tool versions…');
  await act(async () => answer({ os: 'linux', arch: 'x86_64', defaultShell: '/bin/bash', tools: [] }));
  await waitFor(() => expect(row('env')!.textContent).toContain('repo · linux'));
  expect(row('env')!.textContent).toContain('Ready');
});

test('each tool group row and detail shows its own group icon, no two groups alike', async () => {
  await openPage('/skills?tab=tools&item=group:web');
  const groupRows = screen.getAllByTestId('skills-row').filter((r) => r.dataset.item!.startsWith('group:'));
  expect(groupRows.length).toBeGreaterThan(1);
  for (const groupRow of groupRows)
    expect(groupRow.querySelector('[data-group-icon]')?.getAttribute('data-group-icon')).toBe(
      groupRow.dataset.item!.slice('group:'.length),
    );
  const head = screen.getByTestId('tool-group-detail').querySelector('[data-group-icon]');
  expect(head?.getAttribute('data-group-icon')).toBe('web');
  expect(new Set(TOOL_GROUPS.map((g) => TOOL_GROUP_ICONS[g.id])).size).toBe(TOOL_GROUPS.length);
});

test.each([
  ['fs', 'Files & search', 'Read and write workspace files; search code by file name or content', null],
  ['mcp', 'MCP servers', null, "When off, configured MCP servers stay connected, but the model can't see or call them"],
  [
    'skill-author',
    'Create & install skills',
    'Save a flow that worked as a reusable skill and import skills from GitHub, npm or a folder',
    "When off, the model can't save or install skills; installed skills stay available",
  ],
] as const)('the %s group shows its own label, summary and off hint', async (id, label, summary, offHint) => {
  await openPage(`/skills?tab=tools&item=group:${id}`);
  const groupRow = row(`group:${id}`)!;
  const switchOf = within(groupRow).queryByRole('switch');
  if (switchOf) await act(async () => fireEvent.click(switchOf));
  const detail = screen.getByTestId('tool-group-detail');
  expect(detail.querySelector('h2')!.textContent).toBe(label);
  expect(groupRow.textContent).toContain(label);
  if (summary) expect(detail.textContent).toContain(summary);
  if (offHint) expect(screen.getByTestId('tool-group-off-hint').textContent).toBe(offHint);
  // A base group cannot be off, so it has neither a switch nor an off hint.
  expect(screen.queryByTestId('tool-group-off-hint') === null).toBe(id === 'fs');
});

test('every tool group has its label and summary, and every optional one its off hint, in both languages', () => {
  const lookup = (tree: Tree, key: string): unknown =>
    key
      .replace(/^tools:/, 'tools.')
      .split('.')
      .reduce<unknown>((node, part) => (node as Tree | undefined)?.[part], tree);
  const missing: string[] = [];
  for (const [language, tree] of [
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ] as const)
    for (const group of TOOL_GROUPS)
      for (const field of ['label', 'summary', 'offHint'] as const) {
        const text = lookup(tree, groupTextKey(group.id, field));
        const wanted = field !== 'offHint' || group.category !== 'base';
        if (wanted !== (typeof text === 'string' && text.length > 0)) missing.push(`${language} ${group.id}.${field}`);
      }
  expect(missing).toEqual([]);
});

describe('collapsed manual preview', () => {
  const para = (n: number, size: number) => `${'x'.repeat(size)} ${n}`;
  test.each([
    ['short body stays whole', 'a\n\nb', 'a\n\nb'],
    [
      'stops at the first blank line after 2400 characters',
      [para(1, 2000), '', para(2, 600), '', para(3, 10)].join('\n'),
      [para(1, 2000), '', para(2, 600)].join('\n'),
    ],
    [
      'a blank line inside a fence does not stop it',
      [para(1, 2500), '```', 'code', '', 'more', '```', '', 'after'].join('\n'),
      [para(1, 2500), '```', 'code', '', 'more', '```'].join('\n'),
    ],
  ])('%s', (_name, body, expected) => {
    expect(clipManualPreview(body)).toBe(expected);
  });

  test('a body without blank lines stops after 9600 characters', () => {
    const body = Array.from({ length: 40 }, (_, i) => para(i, 500)).join('\n');
    const clipped = clipManualPreview(body);
    expect(clipped.length).toBeGreaterThanOrEqual(9600);
    expect(clipped.length).toBeLessThan(9600 + 520);
  });
});

describe('sharing a skill', () => {
  afterEach(() => shareStore.getState().close());

  test.each([
    ['a clean skill becomes a skill share with its reference', {}, null],
    [
      'a key in a reference refuses the share and names the file',
      { 'notes/references/setup.md': 'export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwx' },
      'references/setup',
    ],
    [
      'a key in the manual refuses the share',
      { 'notes/SKILL.md': manual('notes', '').replace('Do notes.', 'token: "ghp_abcdefghijklmnopqrstuvwx"') },
      'SKILL.md',
    ],
  ])('%s', async (_name, files: Record<string, string>, refused) => {
    disk.files.set('notes/SKILL.md', manual('notes'));
    disk.files.set('notes/references/usage.md', '# Usage\nRun it.');
    for (const [path, text] of Object.entries(files)) disk.files.set(path, text);
    await openPage('/skills?item=skill:notes');
    await act(async () => fireEvent.click(await screen.findByTestId('skill-detail-share')));
    const loader = shareStore.getState().loader;
    expect(loader).not.toBeNull();
    if (refused) {
      const error = await loader!().catch((e: Error) => e);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toContain('secret-looking values');
      expect((error as Error).message).toContain(refused);
      expect((error as Error).message).not.toMatch(/sk-abc|ghp_abc/);
      return;
    }
    const source = (await loader!()) as ShareSource;
    expect(source).toMatchObject({ kind: 'skill', confirm: false, draft: { title: 'notes' } });
    expect(source.draft.payload.content).toContain('Do notes.');
    expect(source.draft.payload.files).toEqual([{ path: 'references/usage.md', content: '# Usage\nRun it.' }]);
  });

  test('a built-in manual has no Share action', async () => {
    await openPage('/skills?item=skill:workspace-board');
    await screen.findByTestId('skill-detail');
    expect(screen.queryByTestId('skill-detail-share')).toBeNull();
  });
});
