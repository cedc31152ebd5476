import { describe, expect, it } from 'vitest';
import { startsNoPrompts } from '../../test/memoryBoards';
import { RemoteInspection } from '../agent/inspect/inspector';
import { boardFixture, until, type BoardFixture } from '../../test/boardFixture';
import { CmdHost, cmdHostAvailable } from '../../test/cmdHost';
import { registerControllerSources } from '../boot/controllerWiring';
import { RemoteSources } from '../remote/controller';
import { EXECUTOR_FEATURES, startController, withRemoteRelay } from '../remote/controller/testing/controllerFixture';
import { createBoardsRuntime, type BoardsRuntime } from './index';
import { QuitHandshake } from '../core/shell/quit';
import { registerBoardsHostMethods } from './remote';
import { OLD_EXECUTOR_TEXT } from './remoteSource';
import { BoardRuns } from './runs';
import { switchableApprovals } from '../boot/shellServices';
import { emptyApprovals } from '../shell/testing/shellServices';
import { testSkills } from '../../test/skillsDisk';

const TRUST = 'trust can only be granted on this computer';

let cmd: CmdHost | undefined;
let desk: BoardFixture | undefined;
let page: BoardsRuntime | undefined;
const remote = withRemoteRelay(async () => {
  page?.host.stop();
  page = undefined;
  desk?.cleanup();
  desk = undefined;
  await cmd?.close();
  cmd = undefined;
});

/** This page's own board runtime: no boards here, and nothing of it may run while driving. */
function localRuntime() {
  const ran: string[] = [];
  page = createBoardsRuntime(
    {
      now: Date.now,
      // The workspaces store shows the desk's workspaces while driving it.
      workspaces: async () => [
        {
          id: 'w1',
          name: 'Repo',
          roots: [{ path: '/srv/desk-repo' }],
          approvalMode: 'full',
          sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
        },
      ],
      native: async (command) => {
        ran.push(command);
        throw new Error('no native host on this page');
      },
      kv: async () => null,
      notify: () => undefined,
      canRun: () => true,
      visible: () => true,
      setTimer: (run, ms) => {
        const id = setTimeout(run, ms);
        return () => clearTimeout(id);
      },
    },
    { authorize: async () => ({ allowed: false, message: 'not here' }) },
    new QuitHandshake(),
    startsNoPrompts,
  );
  return { ran, runtime: page };
}

/** The controlled desk: a real board host on the native test host, its boards answered to controllers. */
async function controlDesk(features = [...EXECUTOR_FEATURES, 'boards']) {
  cmd = new CmdHost();
  const host = cmd;
  desk = boardFixture('full');
  // The page's native calls follow the executor in remote mode; the desk's host keeps its own.
  desk.deps.native = (command, args) => host.call(command, { kind: 'json', args }) as never;
  desk.deps.kv = async () => null;
  desk.board('ops', {
    title: 'Ops',
    data: { a: { run: 'touch marker; echo 7' } },
    actions: [
      { id: 'wipe', title: 'Wipe', run: 'echo wiped', danger: true, concurrency: 'parallel' },
      { id: 'hello', title: 'Hello', run: 'echo hello', concurrency: 'parallel' },
      { id: 'docs', title: 'Docs', url: 'https://docs.example.com/ops' },
      { id: 'dev', title: 'Dev server', url: 'http://127.0.0.1:5173/' },
    ],
    tiles: [{ view: 'log', data: 'a' }],
  });
  const deskRuns = new BoardRuns(desk.host, {
    authorize: async (i) => ({ allowed: true, approvedRisk: i.policy.risk }),
  });
  await desk.host.start();
  const side = await remote.executor({ features });
  registerBoardsHostMethods(side.hostMethods, { host: desk.host, runs: deskRuns });
  const here = localRuntime();
  const sources = new RemoteSources();
  registerControllerSources(sources, {
    approvals: switchableApprovals(emptyApprovals()),
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: here.runtime,
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
  });
  const controller = await startController(remote.fake.service, { sources });
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
  return { desk: desk, deskRuns, here, key: `w1::${desk.root}::ops`, remoteMode: controller.remote };
}

describe.skipIf(!cmdHostAvailable)('boards of a controlled desk', () => {
  it('shows the desk’s boards, forwards operations and keeps trust on the desk', async () => {
    const { desk, deskRuns, here, key, remoteMode } = await controlDesk();
    const host = here.runtime.host;
    const runs = here.runtime.runs;
    expect(host.remoteBoards()).not.toBeNull();

    await host.scan('w1');
    expect(host.snapshot().workspaces.w1?.boards.map((v) => [v.board.key, v.trust])).toEqual([[key, 'pending']]);
    expect(host.snapshot().active).toBe(true);
    expect(host.findBoard('w1', 'Ops')?.key).toBe(key);

    // Trust cannot be granted from here, and an unapproved command source is not previewed.
    await expect(host.approveBoard(key)).rejects.toThrow(TRUST);
    expect(await host.refreshSource(key, 'a', { reason: 'check', preview: true })).toEqual({
      ok: false,
      skipped: 'not-approved',
    });
    expect(desk.exists('marker')).toBe(false);

    // A review the desk shows is mirrored; approving it from here is refused, declining passes.
    const review = desk.host.requestReview(key);
    const source = host.remoteBoards()!;
    await until(() => !!source.pending().review, 8000);
    const reviewId = source.pending().review!.id;
    expect(source.pending().review!.payload.boardKey).toBe(key);
    await expect(source.answer('review', reviewId, true)).rejects.toThrow(TRUST);
    expect(desk.host.reviews.snapshot()?.id).toBe(reviewId);
    await source.answer('review', reviewId, false);
    expect(await review).toBe(false);

    // Approved on the desk, the board's state reaches this page on the next poll.
    await desk.host.approveBoard(key);
    await until(() => host.view(key)?.trust === 'approved', 8000);
    expect(host.isItemApproved(key, 'action', 'hello')).toBe(true);

    // Preferences: a cleared key travels as null and is removed there.
    host.setPrefs(key, { hiddenTiles: ['x'] });
    await until(() => desk.host.prefs(key).hiddenTiles?.[0] === 'x');
    host.setPrefs(key, { hiddenTiles: undefined });
    await until(() => desk.host.prefs(key).hiddenTiles === undefined);

    // Runs start on the desk with this device's name; a danger action asks here first.
    expect(await runs.runBoardAction(key, 'wipe', {}, { by: 'user', from: 'pane' })).toMatchObject({
      status: 'needs-confirm',
    });
    const started = await runs.runBoardAction(key, 'hello', {}, { by: 'user', from: 'pane' });
    expect(started).toMatchObject({
      status: 'started',
      record: { trigger: { by: 'user', device: 'Phone', from: 'pane' } },
    });
    const runId = (started as { record: { id: string } }).record.id;
    await deskRuns.settled(runId);
    await until(() => runs.findRun(runId)?.status === 'ok', 8000);
    expect(await runs.output(runs.findRun(runId)!)).toContain('hello');

    // A run confirmation the desk asks for is answered from here.
    const asked = deskRuns.runBoardAction(key, 'wipe', {}, { by: 'agent' });
    await until(() => !!source.pending().confirm, 8000);
    await source.answer('confirm', source.pending().confirm!.id, true);
    expect((await asked).status).toBe('started');

    // A link to another site opens on this device; one to the desk itself opens on the desk.
    const openedHere: unknown[] = [];
    const openedThere: unknown[] = [];
    await host.start({ open: (target) => void openedHere.push(target) });
    await desk.host.start({ open: (target) => void openedThere.push(target) });
    expect(await runs.runBoardAction(key, 'docs', {}, { by: 'user' })).toMatchObject({ status: 'done' });
    expect(await runs.runBoardAction(key, 'dev', {}, { by: 'user' })).toMatchObject({ status: 'done' });
    expect(openedHere).toEqual([{ url: 'https://docs.example.com/ops' }]);
    expect(openedThere).toEqual([{ url: 'http://127.0.0.1:5173/' }]);

    // Nothing of this page's own host ran while it drove the desk.
    await host.tick();
    expect(here.ran).toEqual([]);

    await remoteMode.leave();
    expect(host.remoteBoards()).toBeNull();
    expect(host.snapshot().workspaces.w1).toBeUndefined();
    // The page's own host is back, still running.
    expect(host.isStarted()).toBe(true);
  });

  it('stands in for a desk without boards: nothing shown, every operation refused', async () => {
    const { here, key } = await controlDesk(EXECUTOR_FEATURES);
    const host = here.runtime.host;
    await host.scan('w1');
    expect(host.snapshot().workspaces).toEqual({});
    await expect(host.refreshAll(key)).rejects.toThrow(OLD_EXECUTOR_TEXT);
    await expect(here.runtime.runs.runBoardAction(key, 'hello', {}, { by: 'user' })).rejects.toThrow(OLD_EXECUTOR_TEXT);
  });
});
