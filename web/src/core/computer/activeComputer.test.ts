import { FakeShell } from '../../../test/fakeShell';
import { bridgeOf } from '../bridge/bridge';
import { localLiveSource, remoteLiveSource } from '../browser/liveView';
import type { RemoteLink } from '../host/callNative';
import {
  HOOKS_WAITING_UNAVAILABLE_TEXT,
  activeComputerSwitch,
  followControlledComputer,
  LOCAL_COMPUTER,
  localComputer,
  LIST_UNAVAILABLE_TEXT,
  MCP_UNAVAILABLE_TEXT,
  NATIVE_UNAVAILABLE_TEXT,
  remoteComputer,
  REMOTE_MCP_UNAVAILABLE_TEXT,
  TURNS_UNAVAILABLE_TEXT,
  type ActiveComputer,
  type ControlledComputerSource,
} from './activeComputer';
import { unavailableMcp } from './computerMcp';

const link = (): RemoteLink => ({
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
});

/** A controlled-computer source the test moves between computers. */
function source() {
  let controlled: ReturnType<ControlledComputerSource['current']> = null;
  const listeners = new Set<() => void>();
  const src: ControlledComputerSource = {
    current: () => controlled,
    connection: () => ({ step: null, linkUp: true }),
    subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
  };
  const move = (next: typeof controlled) => {
    controlled = next;
    for (const l of listeners) l();
  };
  return { src, move, listeners };
}

describe('the active computer', () => {
  test('this computer shares its paths and opens files with its own applications; another one does neither', () => {
    expect(LOCAL_COMPUTER).toMatchObject({
      kind: 'local',
      device: null,
      files: { sharesLocalPaths: true, opensWithLocalApps: true, link: null },
      online: true,
      workbench: { runsGit: true, shellsNeedThisPlatform: true, shellOutput: 'events' },
    });
    const relay = link();
    const desk = remoteComputer({ id: 'd1', name: 'Desk' }, relay);
    expect(desk).toMatchObject({
      kind: 'remote',
      device: { id: 'd1', name: 'Desk' },
      files: { sharesLocalPaths: false, opensWithLocalApps: false },
      online: true,
      workbench: { runsGit: false, shellsNeedThisPlatform: false, shellOutput: 'poll' },
    });
    expect(desk.files.link).toBe(relay);
    expect(LOCAL_COMPUTER.conversations.turns).toBeNull();
  });

  test("the browser, hooks and shares are this computer's here, the controlled one's there", async () => {
    expect(LOCAL_COMPUTER.browser.live).toBe(localLiveSource);
    expect(LOCAL_COMPUTER.hooks.there).toBeNull();
    expect(LOCAL_COMPUTER.shares).toEqual({ installsBoards: true, installsSkillsFromPhone: false });

    const live = remoteLiveSource(async () => ({ frame: null }));
    const waiting = async () => [{ event: 'Stop', hook: { id: 'stop-1' } }];
    const desk = remoteComputer({ id: 'd1', name: 'Desk' }, link(), { browserLive: live, hooksWaiting: waiting });
    expect(desk.browser.live).toBe(live);
    expect(await desk.hooks.there!.waiting()).toEqual([{ event: 'Stop', hook: { id: 'stop-1' } }]);
    expect(desk.shares).toEqual({ installsBoards: false, installsSkillsFromPhone: true });

    // A link that offers neither: no live view, and the waiting hooks fail saying why.
    const bare = remoteComputer({ id: 'd1', name: 'Desk' }, link());
    expect(bare.browser.live).toBeNull();
    await expect(bare.hooks.there!.waiting()).rejects.toThrow(HOOKS_WAITING_UNAVAILABLE_TEXT);

    // The same desk over the same link and methods is no change; other methods for it are.
    const relay = link();
    const computer = activeComputerSwitch();
    const seen = vi.fn();
    computer.subscribe(seen);
    computer.use(remoteComputer({ id: 'd1', name: 'Desk' }, relay, { browserLive: live, hooksWaiting: waiting }));
    computer.use(remoteComputer({ id: 'd1', name: 'Desk' }, relay, { browserLive: live, hooksWaiting: waiting }));
    expect(seen).toHaveBeenCalledTimes(1);
    computer.use(remoteComputer({ id: 'd1', name: 'Desk' }, relay, { browserLive: live }));
    computer.use(remoteComputer({ id: 'd1', name: 'Desk' }, relay));
    expect(seen).toHaveBeenCalledTimes(3);
    await expect(computer.current().hooks.there!.waiting()).rejects.toThrow(HOOKS_WAITING_UNAVAILABLE_TEXT);
  });

  test.each<[string, ActiveComputer, string]>([
    ['this computer built without its MCP servers', LOCAL_COMPUTER, MCP_UNAVAILABLE_TEXT],
    [
      'a controlled computer reached without its MCP link',
      remoteComputer({ id: 'd1', name: 'Desk' }, link()),
      REMOTE_MCP_UNAVAILABLE_TEXT,
    ],
  ])('%s runs no servers, approves nothing and refuses every change, saying why', async (_name, computer, text) => {
    const { mcp } = computer;
    expect(mcp.runsServers()).toBe(false);
    expect(mcp.approvesHere).toBe(false);
    await mcp.prefs.load();
    expect(mcp.prefs.get()).toEqual({ trusted: [], disabled: [], disabledTools: {}, manual: [] });
    await expect(mcp.prefs.trustFingerprint('fp')).rejects.toThrow(text);
    await expect(mcp.prefs.setServerEnabled('gh', false)).rejects.toThrow(text);
  });

  test('a controlled computer reached without its turn link ends each turn at once, saying why', async () => {
    const { turns } = remoteComputer({ id: 'd1', name: 'Desk' }, link()).conversations;
    const done = await new Promise((resolve) =>
      turns!.startTurn({
        cid: 'c',
        clientTurnId: 't',
        question: 'q',
        model: 'm',
        callbacks: { onUpdate: () => undefined, onDone: resolve },
      }),
    );
    expect(done).toEqual({ ok: false, message: TURNS_UNAVAILABLE_TEXT });
    expect(turns!.supports('pending-queue')).toBe(false);
  });

  test("native commands go to this computer's host here and over the relay there, cancel included", async () => {
    const shell = new FakeShell().on('shell_task_list', () => [{ runId: 'here' }]);
    const here = localComputer({ refresh: async () => undefined }, unavailableMcp('no MCP in this test'));
    const { src, move } = source();
    const computer = activeComputerSwitch(here);
    followControlledComputer(computer, src, here);
    const bridge = bridgeOf(computer);
    expect(bridgeOf(computer)).toBe(bridge);
    expect(await bridge.listShellTasks()).toEqual([{ runId: 'here' }]);

    const relay = vi.fn(async (command: string, args?: Record<string, unknown>) =>
      command === 'slow'
        ? new Promise(() => undefined)
        : command === 'shell_task_list'
          ? [{ runId: 'there', args }]
          : null,
    );
    move({ device: { id: 'd1', name: 'Desk' }, link: link(), native: relay });
    expect(await bridge.listShellTasks()).toEqual([{ runId: 'there', args: undefined }]);
    const controller = new AbortController();
    const slow = bridge.call('slow', { a: 1 }, { signal: controller.signal });
    // The cancel goes where the call went, though this computer is active again by then.
    move(null);
    controller.abort('stop');
    await expect(slow).rejects.toBe('stop');
    const cancelId = (relay.mock.calls.find(([c]) => c === 'slow')![1] as { cancelId: string }).cancelId;
    expect(relay).toHaveBeenCalledWith('native_cancel', { id: cancelId });
    expect(shell.callsOf('native_cancel')).toEqual([]);
    expect(shell.callsOf('shell_task_list')).toHaveLength(1);

    move({ device: { id: 'd1', name: 'Desk' }, link: link() });
    await expect(bridge.workspaceReadText('/w', 'a.txt')).rejects.toThrow(NATIVE_UNAVAILABLE_TEXT);
  });

  test("refreshing the list reads this computer's conversations here, the controlled computer's there", async () => {
    const list = { refresh: vi.fn(async () => undefined) };
    const here = localComputer(list, unavailableMcp('no MCP in this test'));
    const { src, move } = source();
    const computer = activeComputerSwitch(here);
    followControlledComputer(computer, src, here);
    await computer.current().conversations.refresh();
    expect(list.refresh).toHaveBeenCalledTimes(1);

    const there = vi.fn(async () => undefined);
    move({ device: { id: 'd1', name: 'Desk' }, link: link(), refresh: there });
    await computer.current().conversations.refresh();
    expect(there).toHaveBeenCalledTimes(1);
    expect(list.refresh).toHaveBeenCalledTimes(1);
    move({ device: { id: 'd1', name: 'Desk' }, link: link() });
    await expect(computer.current().conversations.refresh()).rejects.toThrow(LIST_UNAVAILABLE_TEXT);
    move(null);
    expect(computer.current()).toBe(here);
  });

  test('the root follows the controlled computer: connect, a new link, another device, leave', () => {
    const { src, move, listeners } = source();
    const computer = activeComputerSwitch();
    const seen: string[] = [];
    computer.subscribe(() => seen.push(computer.current().device?.name ?? 'here'));
    const stop = followControlledComputer(computer, src);
    expect(computer.current()).toBe(LOCAL_COMPUTER);
    expect(seen).toEqual([]);

    const first = link();
    move({ device: { id: 'd1', name: 'Desk' }, link: first });
    expect(computer.current().files.link).toBe(first);
    // The same device over the same link is no change (the source also reports link states).
    move({ device: { id: 'd1', name: 'Desk' }, link: first });
    const second = link();
    move({ device: { id: 'd1', name: 'Desk' }, link: second });
    move({ device: { id: 'd2', name: 'Laptop' }, link: second });
    // The controlled computer leaving the relay and coming back are changes; staying away is none.
    move({ device: { id: 'd2', name: 'Laptop' }, link: second, online: false });
    expect(computer.current().online).toBe(false);
    move({ device: { id: 'd2', name: 'Laptop' }, link: second, online: false });
    move({ device: { id: 'd2', name: 'Laptop' }, link: second, online: true });
    move(null);
    expect(seen).toEqual(['Desk', 'Desk', 'Laptop', 'Laptop', 'Laptop', 'here']);
    expect(computer.current()).toBe(LOCAL_COMPUTER);

    stop();
    expect(listeners.size).toBe(0);
  });
});
