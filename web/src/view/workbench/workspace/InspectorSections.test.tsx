import { cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { WorkspaceInspection } from '../../../agent/inspect/inspector';
import { DEFAULT_SECURITY } from '../../../agent/workspaces/workspacesStore';
import type { InspectionState } from './inspectionCache';
import { InspectorSections } from './InspectorSections';
import { renderInRouter } from './testing/renderInRouter';

afterEach(cleanup);

function inspection(extra: Partial<WorkspaceInspection> = {}): WorkspaceInspection {
  return {
    workspace: {
      id: 'w',
      name: 'W',
      isCurrent: true,
      archived: false,
      pinned: false,
      roots: [{ path: '/p/app', exists: true, label: 'app' }],
    },
    security: { effective: DEFAULT_SECURITY, source: 'global', enforced: true },
    rules: { files: [], totalChars: 0, skipped: 0 },
    skills: { project: [], shadowed: [], errors: [], installedEnabled: 2 },
    mcp: {
      servers: [
        { name: 'files', source: 'global', state: 'ready', toolCount: 1, detail: 'stdio' },
        { name: 'db', source: 'project', state: 'error', toolCount: 0 },
        { name: 'odd', source: '/p/app/.mcp.json', state: 'configured', toolCount: 0 },
      ],
      perRoot: [],
    },
    hooks: { project: [{ root: '/p/app', count: 2, events: ['PreToolUse', 'Stop'] }], global: 1, warnings: [] },
    lsp: [],
    sessions: { total: 5, running: 2 },
    problems: [],
    at: 1,
    ...extra,
  };
}

const sectionOf = (title: string) => document.querySelector(`[data-section="${title}"]`) as HTMLElement;
const toggleOf = (title: string) => within(sectionOf(title)).getAllByRole('button')[0]!;

test('hooks and language servers start collapsed, the others open; a header toggles its body', async () => {
  await renderInRouter(() => <InspectorSections state={{ phase: 'ready', view: inspection() }} />);
  const expanded = ['Rules', 'Skills', 'MCP', 'Hooks', 'Language servers', 'Sessions'].map((title) => [
    title,
    toggleOf(title).getAttribute('aria-expanded'),
  ]);
  expect(expanded).toEqual([
    ['Rules', 'true'],
    ['Skills', 'true'],
    ['MCP', 'true'],
    ['Hooks', 'false'],
    ['Language servers', 'false'],
    ['Sessions', 'true'],
  ]);
  await userEvent.click(toggleOf('Hooks'));
  expect(sectionOf('Hooks').textContent).toContain('Project: 2 PreToolUse · Stop');
  expect(sectionOf('Hooks').textContent).toContain('This machine: 1');
});

test('rows: no rules with count 0, server states and tool counts, sessions with the running part', async () => {
  await renderInRouter(() => <InspectorSections state={{ phase: 'ready', view: inspection() }} />);
  expect(within(toggleOf('Rules')).getByText('0')).toBeTruthy();
  expect(sectionOf('Rules').textContent).toContain('No AGENTS.md / .cursor/rules / .quorvik/rules');
  const mcp = sectionOf('MCP').textContent;
  expect(mcp).toContain('filesglobalConnected · 1 tool');
  expect(mcp).toContain('dbprojectError');
  expect(mcp).toContain('odd/p/app/.mcp.jsonconfigured');
  expect(sectionOf('Sessions').textContent).toContain('5 sessions · 2 running');
});

test('rule files show their size, truncation and the skipped count', async () => {
  const view = inspection({
    rules: {
      files: [
        { path: 'AGENTS.md', root: '/p/app', chars: 1234, truncated: false },
        { path: '.quorvik/rules/big.md', root: '/p/app', chars: 40000, truncated: true },
      ],
      totalChars: 41234,
      skipped: 3,
    },
  });
  await renderInRouter(() => <InspectorSections state={{ phase: 'ready', view }} />);
  const text = sectionOf('Rules').textContent;
  expect(text).toContain('2 · 41.2k chars');
  expect(text).toContain('AGENTS.md1.2k');
  expect(text).toContain('big.md40.0k · truncated');
  expect(text).toContain('Skipped 3 glob-triggered .mdc');
});

test.each<[string, InspectionState, string | null, string | RegExp]>([
  [
    'unsupported with a version',
    { phase: 'unsupported' },
    '0.5.2',
    'need executor ≥ v0.6.0 (currently v0.5.2). Update',
  ],
  ['unsupported without one', { phase: 'unsupported' }, null, 'need executor ≥ v0.6.0. Update'],
  ['an error', { phase: 'error', message: 'disk on fire' }, null, 'disk on fire'],
])('%s shows its text and no spinner', async (_name, state, version, text) => {
  await renderInRouter(() => <InspectorSections state={state} executorVersion={version} />);
  expect(document.body.textContent).toContain(text);
  expect(screen.queryByRole('status')).toBeNull();
});

test('a first load shows a spinner; a reload keeps the earlier view', async () => {
  await renderInRouter(() => (
    <>
      <InspectorSections state={{ phase: 'loading' }} />
      <InspectorSections state={{ phase: 'loading', view: inspection() }} />
    </>
  ));
  expect(screen.getAllByRole('status')).toHaveLength(1);
  expect(screen.getByTestId('inspector-sections')).toBeTruthy();
});

test('"Open MCP" navigates there', async () => {
  const router = await renderInRouter(() => <InspectorSections state={{ phase: 'ready', view: inspection() }} />);
  await userEvent.click(screen.getByRole('button', { name: 'Open MCP' }));
  expect(router.state.location.pathname).toBe('/mcp');
});
