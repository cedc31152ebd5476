import { act, cleanup, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { FakeShell } from '../../test/fakeShell';
import { localMcp, remoteMcp, type McpServerInfo } from '../agent/mcp/mcpClient';
import { LocalMcpPrefs, type McpPrefsBackend, type RemoteMcpPrefsProvider } from '../agent/mcp/mcpPrefs';
import {
  activeComputerSwitch,
  LOCAL_COMPUTER,
  localComputer,
  remoteComputer,
  type ActiveComputer,
  type ActiveComputerSwitch,
} from '../core/computer/activeComputer';
import { localNative, type NativeInvoker, type RemoteLink } from '../core/host/callNative';
import { startFormFactorTracking } from '../core/device/formFactor';
import { WEB_CAPABILITIES } from '../core/host/capabilities';
import { capabilitiesStore } from '../core/host/nativeHost';
import { currentToasts } from '../core/toast';
import { dismissAllToasts } from '../core/testing/toasts';
import { App } from '../shell/App';
import { getRouter } from '../shell/router';
import { registerShellRoutes } from '../shell/routes';
import { account, chat, shellRoot } from '../boot/testing/panelHarness';
import { MCP_POLL_MS, useMcpCatalog, useRemoteDevice } from './mcpPageState';
import { setMcpPrefill } from '../core/share/mcpPrefill';
import type { McpPageEnvironment } from '../view/services/mcpPageEnvironment';
import './register';
import { ServicesProvider } from '../view/services/ServicesProvider';
import { testMcpPage, viewServicesOver } from '../view/workbench/workspace/testing/panelFixtures';

const slots = {
  ErrorBoundary: ({ children }: { children: ReactNode }) => <>{children}</>,
  TooltipLayer: ({ children }: { children: ReactNode }) => <>{children}</>,
};

const tools = (n: number, description = (i: number) => `tool ${i}`) =>
  Array.from({ length: n }, (_, i) => ({ name: `t${i + 1}`, description: description(i + 1) }));

const server = (name: string, state: string, extra: Partial<McpServerInfo> = {}): McpServerInfo => ({
  name,
  state,
  source: 'global',
  transport: 'stdio',
  fingerprint: `fp-${name}`,
  command: 'npx',
  args: ['-y', name],
  tools: [],
  ...extra,
});

interface World {
  shell: FakeShell;
  servers: McpServerInfo[];
  files: Record<string, string>;
  prefs: Record<string, unknown>;
}

/** The computer the next `open` shows the servers of: this one unless a test controls another. */
let computer: ActiveComputerSwitch;

/** This computer, with its decisions kept by `backend`. */
function workOnThisComputer(backend: McpPrefsBackend): void {
  computer = activeComputerSwitch(
    localComputer({ refresh: async () => undefined }, localMcp(new LocalMcpPrefs(backend))),
  );
}

const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

/**
 * Controls "Office PC", whose decisions `provider` reads and changes there. Its native commands are
 * answered by the world's shell, through an invoker of its own that records them: the answer
 * `onlyThere()` tells whether every command the shell saw since came through the Office PC.
 */
function controlOfficePc(provider: RemoteMcpPrefsProvider, w: World): { there: string[]; onlyThere(): boolean } {
  const there: string[] = [];
  const since = w.shell.calls.length;
  const native: NativeInvoker = (command, args) => {
    there.push(command);
    return localNative(command, args);
  };
  computer.use(remoteComputer({ id: 'office', name: 'Office PC' }, RELAY, { mcp: remoteMcp(provider), native }));
  const seen = () => w.shell.calls.slice(since).map((call) => call.command);
  return { there, onlyThere: () => JSON.stringify(seen()) === JSON.stringify(there) };
}

function world(servers: McpServerInfo[], prefs: Record<string, unknown> = {}): World {
  const w: World = { shell: new FakeShell(), servers, files: {}, prefs };
  workOnThisComputer({
    read: async () => w.prefs,
    write: async (next) => {
      w.prefs = { ...next };
    },
  });
  w.shell
    .on('mcp_catalog', () => ({
      servers: w.servers,
      configPaths: [
        { kind: 'global', path: '/home/u/.quorvik/mcp.json', exists: true },
        { kind: 'project', path: '/ws/.quorvik/mcp.json', exists: false },
      ],
    }))
    .on('mcp_logs', () => ['Listening on stdio'])
    .on('mcp_restart', () => null)
    .on('mcp_config_read', (args) => {
      const content = w.files[String(args.scope)];
      return { content: content ?? '', path: `/${String(args.scope)}/mcp.json`, exists: content !== undefined };
    })
    .on('mcp_config_write', (args) => {
      w.files[String(args.scope)] = String(args.content);
      const names = Object.keys((JSON.parse(String(args.content)) as { mcpServers: object }).mcpServers);
      return {
        path: `/${String(args.scope)}/mcp.json`,
        fingerprints: Object.fromEntries(names.map((n) => [n, `fp-${n}`])),
      };
    });
  return w;
}

/** The MCP page's environment the next `open` renders with. */
let mcpPage: McpPageEnvironment;

async function open(path: string) {
  shellRoot.install({ account, chat: chat() });
  await act(async () => {
    render(
      <ServicesProvider services={shellRoot.over(viewServicesOver(undefined, { mcpPage, computer }))}>
        <App slots={slots} />
      </ServicesProvider>,
    );
  });
  await act(async () => {
    await getRouter().navigate({ to: path as never });
  });
  await screen.findByTestId('mcp-page');
}

const rowOf = (name: string) =>
  screen.getAllByTestId('mcp-row').find((row) => row.getAttribute('data-server') === name)!;
const location = () => getRouter().state.location;

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
  registerShellRoutes();
});

beforeEach(() => {
  mcpPage = testMcpPage({ workspaceRoots: () => ['/ws'] });
});

afterEach(() => {
  cleanup();
  shellRoot.reset();
  dismissAllToasts();
});

describe('list', () => {
  test('tabs count their servers and rows say each state', async () => {
    world(
      [
        server('ok', 'ready', { tools: tools(5) }),
        server('fresh', 'needs_approval'),
        server('broken', 'error'),
        server('off', 'disabled'),
      ],
      { disabledTools: { ok: ['t1', 't2'] } },
    );
    await open('/mcp');
    await screen.findAllByTestId('mcp-row');
    const tabs = screen.getAllByRole('tab').map((tab) => tab.textContent);
    expect(tabs).toEqual(['All4', 'Running1', 'Needs attention2', 'Off1']);
    expect(within(rowOf('ok')).getByTestId('mcp-status').textContent).toBe('Running · 3/5 tools');
    expect(within(rowOf('fresh')).getByTestId('mcp-status').textContent).toBe('Needs authorization');
    expect(screen.getByTestId('mcp-running-count').textContent).toBe('1 / 4 running');
    await userEvent.click(screen.getByRole('tab', { name: /Running/ }));
    expect(screen.getAllByTestId('mcp-row').map((r) => r.getAttribute('data-server'))).toEqual(['ok']);
  });

  test('a cursor server offers neither Edit nor Delete', async () => {
    world([server('ro', 'ready', { source: 'cursor', tools: tools(1) }), server('rw', 'ready', { tools: tools(1) })]);
    await open('/mcp');
    await screen.findAllByTestId('mcp-row');
    await userEvent.click(within(rowOf('ro')).getByRole('button', { name: 'More actions for ro' }));
    expect(screen.queryByText('Edit')).toBeNull();
    expect(screen.queryByText('Delete')).toBeNull();
    expect(screen.getByText('Revoke authorization')).toBeTruthy();
  });

  test('the delete flow removes the entry, reloads and shows the list', async () => {
    const w = world([server('gh', 'ready', { tools: tools(1) })]);
    w.files.global = JSON.stringify({ mcpServers: { gh: { command: 'npx' }, other: { command: 'x' } } });
    await open('/mcp?server=gh');
    await screen.findByTestId('mcp-detail');
    await userEvent.click(screen.getByRole('button', { name: 'More actions for gh' }));
    await userEvent.click(screen.getByText('Delete'));
    const dialog = await screen.findByTestId('mcp-delete-dialog');
    expect(dialog.textContent).toContain('Delete MCP server "gh"');
    const before = w.shell.callsOf('mcp_catalog').length;
    w.servers = [];
    await userEvent.click(within(dialog).getByTestId('mcp-delete-dialog-confirm'));
    await waitFor(() => expect(location().search).toEqual({}));
    expect(JSON.parse(w.files.global!).mcpServers).toEqual({ other: { command: 'x' } });
    expect(w.shell.callsOf('mcp_catalog').length).toBeGreaterThan(before);
    expect(await screen.findByText('No MCP servers connected yet')).toBeTruthy();
  });
});

describe('operations and navigation', () => {
  test("one row's running operation leaves the other rows' actions free", async () => {
    const w = world([server('a', 'ready', { tools: tools(1) }), server('b', 'ready', { tools: tools(1) })]);
    let release = () => undefined as void;
    workOnThisComputer({
      read: async () => w.prefs,
      write: (next) =>
        new Promise<void>((resolve) => {
          release = () => {
            w.prefs = { ...next };
            resolve();
          };
        }),
    });
    await open('/mcp');
    await screen.findAllByTestId('mcp-row');
    const switchOf = (name: string) => within(rowOf(name)).getByRole('switch') as HTMLInputElement;
    await userEvent.click(switchOf('a'));
    await waitFor(() => expect(switchOf('a').disabled).toBe(true));
    expect(switchOf('b').disabled).toBe(false);
    await act(async () => release());
    await waitFor(() => expect(switchOf('a').disabled).toBe(false));
  });

  test('back from a detail opened from the list steps back in the history', async () => {
    world([server('gh', 'ready', { tools: tools(1) })]);
    await open('/mcp');
    const indexNow = () => (location().state as { __TSR_index?: number }).__TSR_index ?? 0;
    const listIndex = indexNow();
    await userEvent.click(within((await screen.findAllByTestId('mcp-row'))[0]!).getByText('gh'));
    await screen.findByTestId('mcp-detail');
    expect(indexNow()).toBe(listIndex + 1);
    await userEvent.click(screen.getByTestId('mcp-back'));
    await waitFor(() => expect(location().search).toEqual({}));
    expect(indexNow()).toBe(listIndex);
  });

  test('back from a detail reached from another page replaces the entry', async () => {
    world([server('gh', 'ready', { tools: tools(1) })]);
    await open('/mcp');
    await act(async () => {
      await getRouter().navigate({ to: '/settings' as never });
    });
    await act(async () => {
      await getRouter().navigate({ to: '/mcp?server=gh' as never });
    });
    const before = (location().state as { __TSR_index?: number }).__TSR_index;
    await userEvent.click(await screen.findByTestId('mcp-back'));
    await waitFor(() => expect(location().search).toEqual({}));
    expect((location().state as { __TSR_index?: number }).__TSR_index).toBe(before);
  });
});

describe('route repair', () => {
  test.each([
    ['/mcp?server=missing', {}],
    ['/mcp?server=ro&edit=ro', { server: 'ro' }],
    ['/mcp?edit=missing', {}],
  ])('%s becomes %j once loaded', async (path, search) => {
    world([server('ro', 'ready', { source: 'cursor', tools: tools(1) })]);
    await open(path);
    await waitFor(() => expect(location().search).toEqual(search));
  });

  test('"/mcp/$name" opens the named server', async () => {
    world([server('gh', 'ready', { tools: tools(2) })]);
    await open('/mcp/gh');
    await waitFor(() => expect(location().search).toEqual({ server: 'gh' }));
    expect((await screen.findByTestId('mcp-detail')).textContent).toContain('gh');
  });
});

describe('detail', () => {
  test.each([
    [8, false],
    [9, true],
  ])('%i tools: filter shown %s', async (count, shown) => {
    world([server('gh', 'ready', { tools: tools(count) })]);
    await open('/mcp?server=gh');
    await screen.findByTestId('mcp-tools');
    expect(screen.queryByRole('textbox', { name: `Filter ${count} tools` }) !== null).toBe(shown);
  });

  test('the filter hides tools and says when none match', async () => {
    world([server('gh', 'ready', { tools: tools(9, (i) => (i === 3 ? 'Creates an ISSUE' : 'other')) })]);
    await open('/mcp?server=gh');
    const filter = await screen.findByRole('textbox', { name: 'Filter 9 tools' });
    await userEvent.type(filter, 'issue');
    expect(screen.getAllByTestId('mcp-tool-row')).toHaveLength(1);
    await userEvent.type(filter, 'zzz');
    expect(screen.getByText('No matching tools.')).toBeTruthy();
  });

  test('a description of 141 characters is clamped and expands; 140 stays whole', async () => {
    const text = (n: number) => 'x'.repeat(n);
    world([
      server('gh', 'ready', {
        tools: [
          { name: 'a', description: text(140) },
          { name: 'b', description: text(141) },
        ],
      }),
    ]);
    await open('/mcp?server=gh');
    await screen.findByTestId('mcp-tools');
    const [short, long] = screen.getAllByTestId('mcp-tool-row').map((row) => row.querySelector('p')!);
    expect(short!.dataset.clamped).toBe('false');
    expect(long!.dataset.clamped).toBe('true');
    await userEvent.click(long!);
    expect(long!.dataset.clamped).toBe('false');
  });

  test('all tools off shows the warning; switching one on again saves it', async () => {
    const w = world([server('gh', 'ready', { tools: tools(2) })], { disabledTools: { gh: ['t1', 't2'] } });
    await open('/mcp?server=gh');
    expect(await screen.findByText(/All of this server's tools are off/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Turn all off' })).toHaveProperty('disabled', true);
    await userEvent.click(screen.getByRole('switch', { name: 't1 toggle' }));
    await waitFor(() => expect(w.prefs.disabledTools).toEqual({ gh: ['t2'] }));
  });

  test('authorizing trusts the fingerprint; from another device only the note shows', async () => {
    const w = world([
      server('new', 'needs_approval', { url: 'https://x/mcp', headerKeys: ['Authorization'], command: undefined }),
    ]);
    await open('/mcp?server=new');
    const panel = await screen.findByTestId('mcp-approval');
    expect(panel.textContent).toContain('send the configured HTTP headers with every request');
    await userEvent.click(within(panel).getByRole('button', { name: 'Authorize and start' }));
    await waitFor(() => expect(w.prefs.trusted).toEqual(['fp-new']));
    cleanup();

    const op = vi.fn(async () => undefined);
    const office = controlOfficePc({ doc: async () => ({}), op }, w);
    await open('/mcp?server=new');
    const remotePanel = await screen.findByTestId('mcp-approval');
    expect(remotePanel.textContent).toContain('"Office PC" will connect to the address above');
    expect(within(remotePanel).queryByRole('button')).toBeNull();
    expect(remotePanel.textContent).toContain('approvals cannot be given from another device');
    expect(screen.getByTestId('mcp-page').textContent).toContain('Office PC');
    expect(op).not.toHaveBeenCalled();
    // The catalog shown is the Office PC's.
    expect(office.there).toContain('mcp_catalog');
    expect(office.onlyThere()).toBe(true);
  });

  test('logs show, refresh and hide', async () => {
    world([server('gh', 'error', { detail: 'spawn npx ENOENT' })]);
    await open('/mcp?server=gh');
    expect((await screen.findByTestId('mcp-failure')).textContent).toBe('spawn npx ENOENT');
    await userEvent.click(screen.getByRole('button', { name: 'View logs' }));
    expect(await screen.findByText('Listening on stdio')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Hide logs' }));
    expect(screen.getByRole('button', { name: 'View logs' })).toBeTruthy();
  });

  test.each<[string, () => Promise<void>, string]>([
    ['Restart', async () => userEvent.click(await screen.findByRole('button', { name: 'Restart' })), 'mcp_restart'],
    [
      'View logs',
      async () => {
        await userEvent.click(await screen.findByRole('button', { name: 'View logs' }));
        await screen.findByText('Listening on stdio');
      },
      'mcp_logs',
    ],
    [
      'Delete',
      async () => {
        await userEvent.click(await screen.findByRole('button', { name: 'More actions for gh' }));
        await userEvent.click(screen.getByText('Delete'));
        await userEvent.click(
          within(await screen.findByTestId('mcp-delete-dialog')).getByTestId('mcp-delete-dialog-confirm'),
        );
      },
      'mcp_config_write',
    ],
  ])('controlling the Office PC, "%s" reaches that computer', async (_action, perform, command) => {
    const w = world([server('gh', 'error', { detail: 'spawn npx ENOENT' })]);
    w.files.global = JSON.stringify({ mcpServers: { gh: { command: 'npx' } } });
    const office = controlOfficePc({ doc: async () => ({}), op: async () => undefined }, w);
    await open('/mcp?server=gh');
    await screen.findByTestId('mcp-detail');
    await perform();
    await waitFor(() => expect(office.there).toContain(command));
    expect(office.onlyThere()).toBe(true);
  });

  test('a failed operation shows the operation toast', async () => {
    const w = world([server('gh', 'ready', { tools: tools(1) })]);
    w.shell.on('mcp_restart', () => {
      throw 'UNAVAILABLE: registry busy';
    });
    await open('/mcp?server=gh');
    await userEvent.click(await screen.findByRole('button', { name: 'Restart' }));
    await waitFor(() =>
      expect(currentToasts()[0]).toMatchObject({ title: 'The operation did not succeed', key: 'mcp-op' }),
    );
  });
});

describe('editor', () => {
  test.each([
    ['Global', 'Leave empty = your home folder'],
    ['Current project', "Leave empty = this project's folder"],
  ])('the working-folder hint for %s', async (scope, hint) => {
    world([]);
    await open('/mcp?edit=new');
    await userEvent.click(await screen.findByRole('button', { name: 'More options' }));
    await userEvent.click(screen.getByRole('radio', { name: scope }));
    expect(screen.getByTestId('mcp-cwd-hint').textContent).toBe(hint);
  });

  test('a typed server is saved, approved and shown', async () => {
    const w = world([]);
    await open('/mcp?edit=new');
    await userEvent.type(await screen.findByRole('textbox', { name: 'Name' }), ' gh ');
    await userEvent.type(screen.getByRole('textbox', { name: 'Command or address' }), 'npx -y "my server"');
    expect(screen.getByTestId('mcp-summary').textContent).toBe('Name: gh · Command: npx -y my server');
    w.servers = [server('gh', 'starting')];
    await userEvent.click(screen.getByRole('button', { name: 'Add and start' }));
    await waitFor(() => expect(location().search).toEqual({ server: 'gh' }));
    expect(JSON.parse(w.files.global!).mcpServers.gh).toEqual({ command: 'npx', args: ['-y', 'my server'] });
    expect(w.prefs.trusted).toEqual(['fp-gh']);
  });

  test('a server from a shared item is added without approval and lands in the approval panel', async () => {
    const w = world([]);
    setMcpPrefill({ name: 'shared', command: 'npx', args: ['-y', 'x'], envKeys: ['TOKEN'] });
    await open('/mcp?edit=new');
    expect(await screen.findByRole('textbox', { name: 'Environment variables' })).toHaveProperty('value', 'TOKEN=');
    w.servers = [server('shared', 'needs_approval')];
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByTestId('mcp-approval');
    expect(w.prefs.trusted ?? []).toEqual([]);
  });

  test('after a failed read Save stays disabled', async () => {
    const w = world([server('gh', 'ready', { tools: tools(1) })]);
    w.files.global = '{ broken';
    await open('/mcp?server=gh&edit=gh');
    expect((await screen.findByRole('alert')).textContent).toContain("Could not read this server's current config");
    expect(screen.getByTestId('mcp-save')).toHaveProperty('disabled', true);
  });

  test('in remote mode the form writes, asks for no approval and names the device', async () => {
    const op = vi.fn(async () => undefined);
    const w = world([]);
    const office = controlOfficePc({ doc: async () => ({}), op }, w);
    await open('/mcp?edit=new');
    await userEvent.type(await screen.findByRole('textbox', { name: 'Name' }), 'gh');
    await userEvent.type(screen.getByRole('textbox', { name: 'Command or address' }), 'npx srv');
    expect(screen.getByTestId('mcp-remote-note').textContent).toContain('runs on that device');
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(w.files.global).toBeDefined());
    // The config was read and written on the Office PC, and nothing reached this computer's host.
    expect(office.there).toEqual(expect.arrayContaining(['mcp_config_read', 'mcp_config_write']));
    expect(office.onlyThere()).toBe(true);
    expect(op).not.toHaveBeenCalled();
    // Nothing was approved there, nor in this computer's own record.
    expect(w.prefs.trusted ?? []).toEqual([]);
  });
});

describe('catalog polling', () => {
  test('loads again every 1.5 s while a server starts, then stops', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const w = world([server('gh', 'starting')]);
      const services = shellRoot.over(viewServicesOver(undefined, { mcpPage, computer }));
      renderHook(() => useMcpCatalog(), {
        wrapper: ({ children }: { children: ReactNode }) => (
          <ServicesProvider services={services}>{children}</ServicesProvider>
        ),
      });
      await act(() => vi.advanceTimersByTimeAsync(10));
      const first = w.shell.callsOf('mcp_catalog').length;
      await act(() => vi.advanceTimersByTimeAsync(MCP_POLL_MS));
      expect(w.shell.callsOf('mcp_catalog').length).toBe(first + 1);
      w.servers = [server('gh', 'ready', { tools: tools(1) })];
      await act(() => vi.advanceTimersByTimeAsync(MCP_POLL_MS));
      const settled = w.shell.callsOf('mcp_catalog').length;
      await act(() => vi.advanceTimersByTimeAsync(MCP_POLL_MS * 3));
      expect(w.shell.callsOf('mcp_catalog').length).toBe(settled);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('phone', () => {
  afterEach(() => {
    capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  });

  test('a phone that controls no computer calls nothing and offers neither Add nor AI setup', async () => {
    const w = world([server('gh', 'ready', { tools: tools(1) })]);
    capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, family: 'mobile' } });
    Object.assign(window, { innerWidth: 390, innerHeight: 800 });
    const stop = startFormFactorTracking();
    try {
      await open('/mcp');
      expect(await screen.findByText('No MCP servers on a phone')).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Refresh MCP servers' })).toBeTruthy();
      expect(screen.queryByTestId('mcp-add')).toBeNull();
      expect(screen.queryByText('Let AI set it up')).toBeNull();
      expect(w.shell.callsOf('mcp_catalog')).toHaveLength(0);
    } finally {
      stop();
    }
  });
});

test.each<[string, ActiveComputer, ReturnType<typeof useRemoteDevice>]>([
  ['this computer', LOCAL_COMPUTER, null],
  ['a named computer', remoteComputer({ id: 'd1', name: 'Office PC' }, RELAY), { name: 'Office PC', online: true }],
  [
    'one that went offline',
    remoteComputer({ id: 'd2', name: 'd2' }, RELAY, { online: false }),
    { name: 'd2', online: false },
  ],
])('the MCP page works on %s', (_name, given, device) => {
  const services = viewServicesOver(undefined, { computer: activeComputerSwitch(given) });
  const { result } = renderHook(() => useRemoteDevice(), {
    wrapper: ({ children }: { children: ReactNode }) => (
      <ServicesProvider services={services}>{children}</ServicesProvider>
    ),
  });
  expect(result.current).toEqual(device);
});
