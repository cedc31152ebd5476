import type { ReactElement } from 'react';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cleanup, fireEvent, render as renderBare, screen, waitFor } from '@testing-library/react';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { i18n } from '../../core/i18n/i18n';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { FileLinkBody, openFileLink } from './FileLinkCard';
import { filesStore } from './filesStore';
import { TurnView } from '../turn/TurnView';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// Opening file links and the card's bodies against the real file commands of the test host.
if (!cmdHostAvailable) console.warn(`[file link card] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('file links in a workspace of two folders', () => {
  let host: CmdHost;
  let a: string;
  let b: string;
  const caps = capabilitiesStore.getState().capabilities;
  beforeAll(async () => {
    await i18n.changeLanguage('en-US');
    host = new CmdHost();
    a = join(host.home, 'a');
    b = join(host.home, 'b');
    mkdirSync(join(a, 'docs'), { recursive: true });
    mkdirSync(join(b, 'src', 'deep'), { recursive: true });
    writeFileSync(join(b, 'src', 'deep', 'only-b.ts'), 'b\n');
    writeFileSync(join(a, 'docs', 'page.html'), '<p>hi</p>\n');
    for (const root of [a, b]) {
      mkdirSync(join(root, 'lib'), { recursive: true });
      writeFileSync(join(root, 'lib', 'twice.ts'), `${root}\n`);
    }
  });
  beforeEach(() => {
    host.attach();
    dismissAllToasts();
    filesStore.setState({ open: [], activeKey: '', viewerOpen: false, expanded: {}, selected: '' } as never);
    capabilitiesStore.setState({ capabilities: { ...caps, family: 'desktop', canRevealInFileManager: true } });
  });
  afterEach(() => {
    cleanup();
    capabilitiesStore.setState({ capabilities: caps });
  });
  afterAll(async () => {
    await host.close();
  });

  const link = (path: string) => ({ workspacePath: a, path, roots: [a, b] });

  test('a link that no folder holds warns and opens nothing', async () => {
    await openFileLink(activeComputerSwitch(), link('src/gone.ts'));
    expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([
      ['warn', 'None of the 2 workspace folders has src/gone.ts'],
    ]);
    expect(filesStore.getState().open).toEqual([]);
    expect(filesStore.getState().viewerOpen).toBe(false);
  });

  test('a link one folder holds opens there and the file tree is expanded to it', async () => {
    await openFileLink(activeComputerSwitch(), link('src/deep/only-b.ts'));
    const state = filesStore.getState();
    expect(state.open).toEqual([{ workspacePath: b, path: 'src/deep/only-b.ts' }]);
    expect(state.viewerOpen).toBe(true);
    expect(state.expanded[b]).toEqual(['src', 'src/deep']);
    expect(state.selected).toBe('src/deep/only-b.ts');
    expect(currentToasts()).toEqual([]);
  });

  test.each([
    ['with no tool calls, in the first folder', [], () => a],
    ['after a tool worked in the second folder, there', [() => join(b, 'lib', 'twice.ts')], () => b],
  ])('a relative link in an answer that both folders hold opens %s', async (_name, paths, where) => {
    const agentTools = paths.map((path, i) => ({
      step: 1,
      id: `c${i}`,
      name: 'read_file',
      args: { path: path() },
      status: 'done' as const,
    }));
    render(
      <TurnView
        draft={{ content: 'See [twice](lib/twice.ts).', status: 'done', process: { agentTools } }}
        workspacePath={a}
        roots={[a, b]}
      />,
    );
    fireEvent.click(await screen.findByText('twice'));
    await waitFor(() => expect(filesStore.getState().open).toEqual([{ workspacePath: where(), path: 'lib/twice.ts' }]));
  });

  test("the missing file's card shows the warning line and no image rows", async () => {
    render(<FileLinkBody link={link('pics/gone.png')} onDone={() => undefined} />);
    expect((await screen.findByTestId('file-link-missing')).textContent).toBe(
      'None of the 2 workspace folders has pics/gone.png',
    );
    expect(screen.queryByTestId('file-link-save-image')).toBeNull();
  });

  test('an html file offers preview, source and the browser; the footer names the modifier', async () => {
    render(<FileLinkBody link={link('docs/page.html')} onDone={() => undefined} />);
    await waitFor(() => expect(screen.getByTitle(join(a, 'docs', 'page.html'))).toBeTruthy());
    expect(screen.getByTestId('file-link-preview').textContent).toBe('Preview');
    expect(screen.getByTestId('file-link-source').textContent).toBe('View source');
    expect(screen.getByTestId('file-link-browser').textContent).toBe('Open in browser');
    expect(screen.queryByTestId('file-link-open')).toBeNull();
    expect(screen.getByTestId('file-link-hint').textContent).toBe(
      'Click to open · Ctrl+click to open with the system app',
    );
    fireEvent.click(screen.getByTestId('file-link-source'));
    await waitFor(() => expect(filesStore.getState().open).toHaveLength(1));
    expect(filesStore.getState().open[0]).toEqual({ workspacePath: a, path: 'docs/page.html', view: 'source' });
  });

  test('a folder body reveals the folder in the file tree and references it with a slash', async () => {
    const done = vi.fn();
    render(<FileLinkBody link={{ workspacePath: b, path: 'src/deep', roots: [b] }} onDone={done} isDir />);
    expect(screen.getByText('deep/')).toBeTruthy();
    expect(screen.queryByText('Outside workspace')).toBeNull();
    fireEvent.click(screen.getByTestId('file-link-reveal-tree'));
    const state = filesStore.getState();
    expect(state.expanded[b]).toEqual(['src', 'src/deep']);
    expect([state.selected, state.treePopoverOpen]).toEqual(['src/deep', true]);
    fireEvent.click(screen.getByText('Reference in composer'));
    expect(filesStore.getState().composerInsert?.text).toBe('@src/deep/ ');
    expect(done).toHaveBeenCalledTimes(2);
  });
});
