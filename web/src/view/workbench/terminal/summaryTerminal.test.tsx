import { act, cleanup, renderHook } from '@testing-library/react';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { backgroundRuns } from '../../../model/service/backgroundRuns';
import { useSummaryTerminal } from './summaryTerminal';
import { terminalTabs } from './terminalTabs';
import { activeComputerSwitch, remoteComputer } from '../../../core/computer/activeComputer';
import { servicesWrapper, viewServicesOver } from '../workspace/testing/panelFixtures';

// The hook runs inside the view's services, on this computer unless a test names another.
const here = { wrapper: servicesWrapper() };
const relay = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

afterEach(() => {
  cleanup();
  terminalTabs.setState(terminalTabs.getInitialState(), true);
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  for (const run of backgroundRuns.list()) backgroundRuns.remove(run.runId);
});

const shell = (canRunShell: boolean) =>
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, os: 'linux', family: 'desktop', canRunShell } });

const run = (runId: string, kind: 'background' | 'monitor', sessionId = 's1') => ({
  runId,
  kind,
  sessionId,
  description: '',
  command: '',
  wakeAgent: false,
  startedAt: 0,
});

describe('the pinned summary terminal', () => {
  test('Open in terminal exists only with a shell, and starts the shell at the root before asking for the panel', async () => {
    shell(false);
    const open = vi.fn(async () => undefined);
    const { result, rerender } = renderHook(() => useSummaryTerminal('s1', [], { open }), here);
    expect(result.current.onOpenTerminal).toBeUndefined();

    act(() => shell(true));
    rerender();
    result.current.onOpenTerminal!('/w/repo');
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ sessionId: 's1', cwd: '/w/repo' }));
    const runId = (open.mock.calls[0] as unknown as [{ runId: string }])[0].runId;
    await vi.waitFor(() => expect(terminalTabs.getState().pending).toMatchObject({ runId, sessionId: 's1' }));
  });

  test('a controlled computer runs its own shell: Open in terminal exists though this one has none', () => {
    shell(false);
    const computer = activeComputerSwitch(remoteComputer({ id: 'box', name: 'Build box' }, relay));
    const { result } = renderHook(() => useSummaryTerminal('s1', [], {}), {
      wrapper: servicesWrapper(viewServicesOver(undefined, { computer })),
    });
    expect(result.current.onOpenTerminal).toBeDefined();
  });

  test('the background row counts the conversation runs and shell commands moved out, and opens its terminal', async () => {
    const list = vi.fn(async () => [
      { runId: 'moved', sessionId: 's1', finished: false },
      { runId: 'done', sessionId: 's1', finished: true },
    ]);
    const { result, rerender } = renderHook(({ ids }) => useSummaryTerminal('s1', ids, { list }), {
      ...here,
      initialProps: { ids: [] as string[] },
    });
    expect(result.current.background).toBeUndefined();

    act(() => {
      backgroundRuns.register(run('mon', 'monitor'));
      backgroundRuns.register(run('other', 'background', 's2'));
    });
    expect(result.current.background).toMatchObject({ commands: 0, monitors: 1 });

    rerender({ ids: ['moved', 'done'] });
    await vi.waitFor(() => expect(result.current.background).toMatchObject({ commands: 1, monitors: 1 }));
    act(() => result.current.background!.onOpen());
    expect(terminalTabs.getState().pending).toMatchObject({ sessionId: 's1' });
    expect(terminalTabs.getState().pending?.runId).toBeUndefined();
  });

  test('no conversation, no row', () => {
    backgroundRuns.register(run('mon', 'monitor'));
    const list = vi.fn(async () => []);
    const { result } = renderHook(() => useSummaryTerminal(undefined, ['x'], { list }), here);
    expect(list).not.toHaveBeenCalled();
    expect(result.current.background).toBeUndefined();
  });
});
