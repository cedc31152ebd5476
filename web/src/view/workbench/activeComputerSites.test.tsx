import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { FakeShell } from '../../../test/fakeShell';
import type { BrowserStep } from '../../core/browser/records';
import {
  activeComputerSwitch,
  LOCAL_COMPUTER,
  remoteComputer,
  type ActiveComputerSwitch,
} from '../../core/computer/activeComputer';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import type { RemoteLink } from '../../core/host/callNative';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { filesStore } from '../files/filesStore';
import { FileLinkBody } from '../files/FileLinkCard';
import { useResolvedFileLink } from '../files/roots';
import { BrowserStepViewer } from '../turn/BrowserStep';
import { FilePreview } from './files/FilePreview';
import { FileTree } from './files/FileTree';
import { useBackgroundTaskCount } from './terminal/backgroundTaskCount';
import { TaskLogView } from './terminal/TaskLogView';
import { TerminalControls } from './terminal/TerminalPanel';
import { terminalTabs } from './terminal/terminalTabs';
import { useTerminals } from './terminal/useTerminals';
import { servicesWrapper, viewServicesOver } from './workspace/testing/panelFixtures';

// The workbench's screens act on the active computer: while another computer is controlled, its
// files, tasks and shells are read there, and nothing of it is asked of this computer.

const LINK: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1 << 20, burst: 1 << 20, maxFrameBytes: 1 << 16 }),
};

/** What either computer answers: an empty task list, a short log, a folder of one file. */
function answer(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case 'shell_task_list':
      return [];
    case 'shell_task_output':
      return { total: 1, lines: [{ n: 1, text: 'built' }], finished: true };
    case 'pty_open_user_shell':
      return String(args.runId);
    case 'workspace_list_dir':
      return { entries: [{ name: 'main.ts', isDir: false }], truncated: false };
    case 'workspace_read_text':
      return 'const here = 1;\n';
    case 'workspace_file_size':
      return 3;
    case 'workspace_read_bytes':
      return [1, 2, 3];
    default:
      throw new Error(`NOT_FOUND: unknown command ${command}`);
  }
}

function BackgroundCount() {
  useBackgroundTaskCount('s1', ['moved']);
  return null;
}

function ResolvedLink() {
  useResolvedFileLink({ workspacePath: '/w/a', path: 'src/x.ts', roots: ['/w/a', '/w/b'] });
  return null;
}

function TaskList() {
  useTerminals('s1', true, true);
  return null;
}

const shot: BrowserStep = {
  url: 'https://shop.test/',
  urlBefore: 'https://shop.test/',
  title: 'Shop',
  added: 0,
  removed: 0,
  newTabs: 0,
  errors: 0,
  failedRequests: 0,
  shot: '/shots/1.jpg',
};

/** Each site, the screen that reaches it, and the command it sends. */
const SITES: [string, string, () => ReactElement, (() => void)?][] = [
  ['the terminal list', 'shell_task_list', () => <TaskList />],
  ['the background task count', 'shell_task_list', () => <BackgroundCount />],
  [
    "a background task's log",
    'shell_task_output',
    () => <TaskLogView runId="bg-1" visible finished={false} onStatus={() => undefined} />,
  ],
  [
    'New terminal',
    'pty_open_user_shell',
    () => <TerminalControls sessionId="s1" cwd="/w/a" />,
    () => fireEvent.click(screen.getByTestId('terminal-new')),
  ],
  ['the file tree', 'workspace_list_dir', () => <FileTree workspacePath="/w/a" />],
  ['the source view', 'workspace_read_text', () => <FilePreview file={{ workspacePath: '/w/a', path: 'main.ts' }} />],
  ["a file link's root probe", 'workspace_file_size', () => <ResolvedLink />],
  [
    "a browser step's full shot",
    'workspace_read_bytes',
    () => (
      <BrowserStepViewer
        steps={[{ id: 'a', step: shot, thumb: 'data:image/jpeg;base64,dGh1bWI=', label: 'goto' }]}
        start={0}
        onClose={() => undefined}
      />
    ),
  ],
];

let local: FakeShell;
let remoteCalls: { command: string; args: Record<string, unknown> }[];
let computer: ActiveComputerSwitch;

const desk = () =>
  remoteComputer({ id: 'desk-1', name: 'Desk' }, LINK, {
    native: async (command, args = {}) => {
      remoteCalls.push({ command, args });
      return answer(command, args);
    },
  });

beforeEach(() => {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: 'linux', family: 'desktop', canRunShell: true },
  });
  local = new FakeShell();
  for (const command of [
    'shell_task_list',
    'shell_task_output',
    'pty_open_user_shell',
    'workspace_list_dir',
    'workspace_read_text',
    'workspace_file_size',
    'workspace_read_bytes',
  ])
    local.on(command, (args) => answer(command, args));
  remoteCalls = [];
  computer = activeComputerSwitch();
  terminalTabs.setState(terminalTabs.getInitialState(), true);
  filesStore.setState({ open: [], activeKey: '', expanded: {}, selected: '' } as never);
  URL.createObjectURL ??= () => 'blob:test';
  URL.revokeObjectURL ??= () => undefined;
});

afterEach(() => {
  cleanup();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});

describe('the workbench on a controlled computer', () => {
  test.each(SITES)(
    '%s asks the controlled computer, and this one once it is active again',
    async (_site, command, ui, start) => {
      const wrapper = servicesWrapper(viewServicesOver(undefined, { computer }));
      computer.use(desk());
      const first = render(ui(), { wrapper });
      start?.();
      await waitFor(() => expect(remoteCalls.map((c) => c.command)).toContain(command));
      expect(local.callsOf(command)).toEqual([]);
      first.unmount();

      // Leaving that computer: the same screen, rendered again, reads this one.
      act(() => computer.use(LOCAL_COMPUTER));
      const seenThere = remoteCalls.length;
      render(ui(), { wrapper });
      start?.();
      await waitFor(() => expect(local.callsOf(command).length).toBeGreaterThan(0));
      expect(remoteCalls.slice(seenThere).map((c) => c.command)).not.toContain(command);
    },
  );

  test('"Open on this device" fetches the file from the controlled computer and opens the copy here', async () => {
    local
      .on('plugin:path|resolve_directory', () => '/home/u/.cache/quorvik')
      .on('workspace_write_bytes', () => 3)
      .on('open_path', () => null)
      .on('plugin:opener|open_path', () => null);
    computer.use(desk());
    render(<FileLinkBody link={{ workspacePath: '/srv/app', path: 'report.pdf' }} onDone={() => undefined} />, {
      wrapper: servicesWrapper(viewServicesOver(undefined, { computer })),
    });
    fireEvent.click(screen.getByTestId('file-link-system'));
    await waitFor(() => expect(local.callsOf('open_path')).toHaveLength(1));
    expect(remoteCalls.filter((c) => c.command.startsWith('workspace_')).map((c) => [c.command, c.args.path])).toEqual([
      ['workspace_file_size', '/srv/app/report.pdf'],
      ['workspace_read_bytes', '/srv/app/report.pdf'],
    ]);
    expect(local.callsOf('open_path')[0]!.args).toEqual({ path: '/home/u/.cache/quorvik/remote-open/report.pdf' });
    // Its path names nothing on this computer: no application here is asked to open it.
    expect(local.callsOf('plugin:opener|open_path')).toEqual([]);
  });
});
