import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import type { Workspace } from '../../core/workspace/workspaces';
import { ApiError } from '../../model/service';
import {
  conversationCopyText,
  SharedItemPage,
  sharedSkillFiles,
  skillIdOfShare,
  type SharedItemDeps,
  type SharedRecord,
} from './SharedItemPage';
import { shellTestRoot } from '../testing/shellServices';
import { activeComputerSwitch, LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';

// The computer the page works on, as the root hands it down: this one unless a case controls the desk.
const computer = activeComputerSwitch();
const shellRoot = shellTestRoot({ computer });
const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};
const controlDesk = () => computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, RELAY));

const SKILL_MD = '---\nname: pdf-tools\ndescription: Work with PDFs\n---\n# PDF tools\n\nSplit and merge.';

function setup(record: SharedRecord | Error, extra: Partial<SharedItemDeps> = {}) {
  const events: string[] = [];
  const api = {
    sharePublic: vi.fn(async () => {
      if (record instanceof Error) throw record;
      return record;
    }),
    shareEvent: vi.fn(async (_id: string, event: string, vid: string) => {
      events.push(`${event}:${vid}`);
      return null;
    }),
  };
  const navigate = vi.fn();
  const copied: string[] = [];
  const deps: Partial<SharedItemDeps> & Pick<SharedItemDeps, 'api'> = {
    api,
    navigate,
    openExternal: vi.fn(async () => undefined),
    copy: async (text) => (copied.push(text), true),
    viewerId: () => 'qv_viewer01',
    installedSkills: () => [],
    installSkill: vi.fn(async () => 'pdf-tools'),
    mcpPrefill: vi.fn(),
    openShare: vi.fn(),
    workspaces: { list: () => [], currentId: () => '', switchTo: async () => undefined },
    canRunShell: () => true,
    phone: () => false,
    ...extra,
  };
  render(<SharedItemPage id="abc234" deps={deps} />, { wrapper: shellRoot.Wrapper });
  return { api, events, navigate, copied, deps };
}

beforeEach(() => {
  dismissAllToasts();
});
afterEach(() => {
  cleanup();
  computer.use(LOCAL_COMPUTER);
});

describe('the shared item page', () => {
  it.each([
    [new ApiError(-35, 'gone', undefined, 200), 'The author may have deleted it, or the link is incomplete.'],
    [new ApiError(-1, 'boom', undefined, 500), 'Network trouble — try again later.'],
    [new TypeError('Failed to fetch'), 'Network trouble — try again later.'],
  ])('explains a failure (%s)', async (error, text) => {
    const { events } = setup(error);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', text);
    expect(screen.getByText("This share can't be opened")).toBeTruthy();
    expect(events).toEqual([]);
  });

  it('shows the header once loaded, sends "view" once and copies or opens the link', async () => {
    const { events, copied, deps } = setup({
      id: 'abc234',
      kind: 'invite',
      title: 'Try it',
      author_name: '',
      views: 1,
      is_owner: true,
    });
    expect(await screen.findByText('Shared by A Quorvik user')).toBeTruthy();
    expect(screen.getByText('· 1 view')).toBeTruthy();
    expect(screen.getByTestId('share-owner')).toBeTruthy();
    expect(screen.getByTestId('share-kind').textContent).toBe('Invitation');
    await userEvent.click(screen.getByTestId('share-copy-link'));
    expect(copied).toEqual([expect.stringMatching(/\/s\/abc234$/)]);
    expect(currentToasts().map((t) => t.title)).toEqual(['Link copied']);
    await userEvent.click(screen.getByTestId('share-open-web'));
    expect(deps.openExternal).toHaveBeenCalledWith(copied[0]);
    await userEvent.click(screen.getByText('Go to Share & invite'));
    expect(events).toEqual(['view:qv_viewer01']);
  });

  it('installs a skill under its own name, and asks before replacing an installed one', async () => {
    const installSkill = vi.fn(async () => 'pdf-tools');
    const { events, navigate } = setup(
      {
        id: 'abc234',
        kind: 'skill',
        title: 'PDF',
        payload: {
          name: 'shared-name',
          content: SKILL_MD,
          when_to_use: 'PDF work',
          files: [{ path: 'a.py', content: 'x' }],
        },
      },
      { installSkill, installedSkills: () => ['pdf-tools'] },
    );
    await userEvent.click(await screen.findByTestId('share-install-skill'));
    expect(screen.getByTestId('share-install-skill').textContent).toBe('Update to this version');
    expect(installSkill).not.toHaveBeenCalled();
    expect(screen.getByRole('alertdialog', { name: '"pdf-tools" is already installed' })).toBeTruthy();
    await userEvent.click(screen.getByTestId('share-overwrite-confirm'));
    await waitFor(() =>
      expect(installSkill).toHaveBeenCalledWith(SKILL_MD, 'shared-name', [{ path: 'a.py', content: 'x' }]),
    );
    await waitFor(() => expect(events).toEqual(['view:qv_viewer01', 'install:qv_viewer01']));
    const toast = currentToasts().find((t) => t.title === 'Skill "pdf-tools" installed and enabled')!;
    act(() => toast.actions[0]!.onClick());
    expect(navigate).toHaveBeenCalledWith('/skills', { tab: 'mine', item: 'pdf-tools' });
    expect(screen.getByText('Bundled files: a.py')).toBeTruthy();
    expect(screen.getByText('Installs to ~/.quorvik/skills/pdf-tools/ and is enabled right away')).toBeTruthy();
    await userEvent.click(screen.getByTestId('share-skill-source'));
    expect(screen.getByTestId('share-skill-text').textContent).toBe(SKILL_MD);
  });

  it('reports a failed skill install and keeps the page usable; a phone cannot install', async () => {
    const installSkill = vi.fn(async () => {
      throw new Error('a.py: disk full');
    });
    setup({ id: 'abc234', kind: 'skill', payload: { name: 'x', content: SKILL_MD } }, { installSkill });
    await userEvent.click(await screen.findByTestId('share-install-skill'));
    await waitFor(() =>
      expect(currentToasts().map((t) => [t.title, t.description])).toEqual([['Install failed', 'a.py: disk full']]),
    );
    expect((screen.getByTestId('share-install-skill') as HTMLButtonElement).disabled).toBe(false);
    cleanup();
    setup({ id: 'abc234', kind: 'skill', payload: { name: 'x', content: SKILL_MD } }, { phone: () => true });
    expect(((await screen.findByTestId('share-install-skill')) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('On a phone, connect to a computer first and install it there')).toBeTruthy();
  });

  it('a phone controlling a computer installs the skill there, and says where', async () => {
    controlDesk();
    const { deps } = setup(
      { id: 'abc234', kind: 'skill', payload: { name: 'pdf-tools', content: SKILL_MD } },
      { phone: () => true },
    );
    const button = (await screen.findByTestId('share-install-skill')) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(screen.queryByText('On a phone, connect to a computer first and install it there')).toBeNull();
    expect(screen.getByText('Installs to ~/.quorvik/skills/pdf-tools/ and is enabled right away')).toBeTruthy();
    await userEvent.click(button);
    await waitFor(() => expect(deps.installSkill).toHaveBeenCalledTimes(1));
  });

  it('hands an MCP server to the editor with credential names only', async () => {
    const { deps, navigate, events } = setup({
      id: 'abc234',
      kind: 'mcp',
      payload: {
        name: 'search',
        transport: 'stdio',
        command: 'npx',
        args: ['-y', 'search-server'],
        env_keys: ['SEARCH_KEY'],
        header_keys: ['Authorization'],
        tools: Array.from({ length: 25 }, (_, i) => ({ name: `t${i}`, description: 'd' })),
      },
    });
    expect((await screen.findByTestId('share-mcp-launch')).textContent).toContain('npx -y search-server');
    expect(screen.getByTestId('share-mcp-keys').textContent).toBe(
      'Needs your own credentials: SEARCH_KEY, Authorization',
    );
    expect(screen.getAllByRole('listitem')).toHaveLength(20);
    await userEvent.click(screen.getByTestId('share-add-mcp'));
    expect(deps.mcpPrefill).toHaveBeenCalledWith({
      name: 'search',
      command: 'npx',
      args: ['-y', 'search-server'],
      envKeys: ['SEARCH_KEY'],
      headerKeys: ['Authorization'],
    });
    expect(navigate).toHaveBeenCalledWith('/mcp', { edit: 'new' });
    expect(events).toContain('install:qv_viewer01');
  });

  it('copies a conversation as Q and answer sections', async () => {
    const messages = [
      { role: 'user', text: 'Hi?' },
      { role: 'assistant', text: '**Hello**', tools: ['read_file'] },
    ];
    const { copied, events } = setup({ id: 'abc234', kind: 'conversation', payload: { model: 'm-1', messages } });
    await userEvent.click(await screen.findByTestId('share-copy-all'));
    expect(copied).toEqual(['## Q\n\nHi?\n\n## Quorvik\n\n**Hello**']);
    expect(screen.getByText('Used read_file')).toBeTruthy();
    await waitFor(() => expect(events).toContain('copy:qv_viewer01'));
    expect(conversationCopyText([])).toBe('');
  });

  it('installs a board into the chosen workspace and opens its review', async () => {
    const installed: { ws: string; name: string; files: Record<string, string> }[] = [];
    const opened: string[] = [];
    const boards: SharedItemDeps['boards'] = {
      install: async (ws, name, files) => {
        installed.push({
          ws,
          name,
          files: Object.fromEntries(Object.entries(files).map(([k, v]) => [k, new TextDecoder().decode(v)])),
        });
        return 'boards/ops';
      },
      openPane: (ws, key) => opened.push(`pane ${ws} ${key}`),
      openReview: (ws, key) => opened.push(`review ${ws} ${key}`),
    };
    const workspaces: Workspace[] = [
      { id: 'w1', name: 'One', roots: [{ path: '/one' }] },
      { id: 'w2', name: 'Two', roots: [{ path: '/two' }] },
      { id: 'w3', name: 'Old', roots: [{ path: '/old' }], archived: true },
    ];
    const switchTo = vi.fn(async () => undefined);
    const { navigate } = setup(
      {
        id: 'abc234',
        kind: 'board',
        payload: {
          name: 'Ops',
          board: '{"title":"Ops"}',
          files: [{ path: 'scripts/up.sh', content: 'echo up' }],
          commands: [{ kind: 'action', id: 'up', title: 'Start', command: 'bash scripts/up.sh', danger: true }],
        },
      },
      { workspaces: { list: () => workspaces, currentId: () => 'w1', switchTo }, boards },
    );
    expect(await screen.findByText('Bundled files: board.json, scripts/up.sh')).toBeTruthy();
    expect(screen.getByText('asks first')).toBeTruthy();
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['One', 'Two']);
    await userEvent.selectOptions(screen.getByTestId('share-board-workspace'), 'w2');
    await userEvent.click(screen.getByTestId('share-install-board'));
    await waitFor(() => expect(opened).toEqual(['pane w2 boards/ops', 'review w2 boards/ops']));
    expect(installed).toEqual([
      { ws: 'w2', name: 'Ops', files: { 'board.json': '{"title":"Ops"}', 'scripts/up.sh': 'echo up' } },
    ]);
    expect(switchTo).toHaveBeenCalledWith('w2');
    expect(navigate).toHaveBeenCalledWith('/chat/new');
    expect(screen.getByText('Open board')).toBeTruthy();
  });

  it('offers no board install while controlling another computer', async () => {
    controlDesk();
    setup(
      { id: 'abc234', kind: 'board', payload: { name: 'Ops', board: '{}' } },
      {
        workspaces: {
          list: () => [{ id: 'w1', roots: [{ path: '/w' }] }],
          currentId: () => 'w1',
          switchTo: async () => undefined,
        },
      },
    );
    expect(((await screen.findByTestId('share-install-board')) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('passing a share on', () => {
  it('opens the dialog on the existing share with its poster rebuilt from the payload', async () => {
    const { deps } = setup({
      id: 'abc234',
      kind: 'skill',
      title: 'PDF tools',
      summary: 'Split and merge',
      author_name: 'Dana',
      views: 4,
      payload: { name: 'pdf-tools', description: 'Work with PDFs', content: SKILL_MD },
    });
    await userEvent.click(await screen.findByTestId('share-reshare'));
    expect(deps.openShare).toHaveBeenCalledTimes(1);
    const [share] = vi.mocked(deps.openShare!).mock.calls[0]!;
    expect(share.existing).toEqual({ id: 'abc234', title: 'PDF tools', author_name: 'Dana', views: 4 });
    expect(share).toMatchObject({ kind: 'skill', confirm: false, disclosure: [] });
    expect(share.draft).toMatchObject({ title: 'PDF tools', summary: 'Split and merge' });
    expect(share.body).toMatchObject({ type: 'skill', name: 'pdf-tools', description: 'Work with PDFs' });
    expect(share.body.type === 'skill' && share.body.excerpt).toEqual(['# PDF tools', 'Split and merge.']);
  });

  it('offers nothing to pass on for a kind without a poster', async () => {
    setup({ id: 'abc234', kind: 'agent', title: 'An agent' });
    expect(await screen.findByTestId('share-copy-link')).toBeTruthy();
    expect(screen.queryByTestId('share-reshare')).toBeNull();
  });
});

describe('views of shared items', () => {
  it('reports one view per share shown, also when another share opens in the same page', async () => {
    const views: string[] = [];
    const api = {
      sharePublic: vi.fn(async (id: string) => ({ id, kind: 'skill', payload: { name: id, content: SKILL_MD } })),
      shareEvent: vi.fn(async (id: string, event: string) => void views.push(`${event}:${id}`)),
    };
    const deps: Partial<SharedItemDeps> & Pick<SharedItemDeps, 'api'> = {
      api: api as never,
      viewerId: () => 'v',
      phone: () => false,
    };
    const { rerender } = render(<SharedItemPage id="abc234" deps={deps} />, { wrapper: shellRoot.Wrapper });
    await waitFor(() => expect(views).toEqual(['view:abc234']));
    rerender(<SharedItemPage id="def567" deps={deps} />);
    await waitFor(() => expect(views).toEqual(['view:abc234', 'view:def567']));
    rerender(<SharedItemPage id="def567" deps={deps} />);
    await act(async () => undefined);
    expect(views).toEqual(['view:abc234', 'view:def567']);
  });
});

describe('shared skill helpers', () => {
  it('install under the front-matter name with normalised extra files, the manual left out', () => {
    expect(skillIdOfShare(SKILL_MD, 'shared-name')).toBe('pdf-tools');
    expect(skillIdOfShare('no front matter', 'Shared Name')).toBe('shared-name');
    expect(
      sharedSkillFiles([
        { path: './scripts/a.py', content: 'a' },
        { path: 'SKILL.md', content: 'b' },
        { path: 'ref\\b.md', content: 'f' },
      ]),
    ).toEqual([
      { path: 'scripts/a.py', content: 'a' },
      { path: 'ref/b.md', content: 'f' },
    ]);
  });

  it('refuses the whole set when any path is refused, naming each such path', () => {
    const files = [
      { path: 'scripts/a.py', content: 'a' },
      { path: '../escape', content: 'c' },
      { path: '/abs', content: 'd' },
      { path: '', content: 'e' },
    ];
    expect(() => sharedSkillFiles(files)).toThrow(
      'These file paths are not allowed in a skill: "../escape", "/abs", ""',
    );
  });
});
