import { cmdHostAvailable } from '../../test/cmdHost';
import { boardFixture, until, useCmdHost, type BoardFixture } from '../../test/boardFixture';
import { ExecutorRpc } from '../remote/executor/executorRpc';
import { HostMethodRegistry } from '../remote/executor/hostMethods';
import { registerBoardsHostMethods } from './remote';
import { BoardRuns } from './runs';

const TRUST = 'trust can only be granted on this computer';
const ctx = { deviceId: 'phone-1', deviceName: 'Phone' };

describe.skipIf(!cmdHostAvailable)('boards answered to a controlling device', () => {
  let f: BoardFixture;
  let runs: BoardRuns;
  let rpc: ExecutorRpc;
  const key = () => `w1::${f.root}::ops`;
  const op = (args: Record<string, unknown>) => rpc.dispatch({ scope: 'host', method: 'boards.op', args }, ctx);

  useCmdHost(() => f?.cleanup());
  beforeEach(async () => {
    f = boardFixture('full');
    f.board('ops', {
      title: 'Ops',
      data: { a: { run: 'touch marker; echo 1' } },
      actions: [{ id: 'wipe', title: 'Wipe', run: 'echo wiped', danger: true, concurrency: 'parallel' }],
      tiles: [{ view: 'log', data: 'a' }],
    });
    runs = new BoardRuns(f.host, { authorize: async (i) => ({ allowed: true, approvedRisk: i.policy.risk }) });
    const registry = new HostMethodRegistry();
    registerBoardsHostMethods(registry, { host: f.host, runs });
    rpc = new ExecutorRpc({
      remoteMode: () => false,
      native: async () => null,
      repo: () => null,
      writesSettled: async () => undefined,
      refreshIndex: () => undefined,
      hostMethods: registry,
      serverMethod: () => undefined,
      localMcpPolicy: () => ({ trusted: [], disabled: [] }),
      localLspTrusted: () => [],
    });
    await f.host.start();
  });

  it('keeps trust on this computer: approve and an approving review answer are refused', async () => {
    expect(await op({ op: 'approve', boardKey: key() })).toEqual({
      ok: false,
      error: { code: 'SCOPE_DENIED', message: TRUST },
    });
    const review = f.host.requestReview(key());
    await until(() => f.host.reviews.snapshot() !== null);
    const snap = await rpc.dispatch({ scope: 'host', method: 'boards.snapshot', args: { workspaceIds: ['w1'] } }, ctx);
    const pending = (snap as { result: { pending: { review: { id: string } } } }).result.pending;
    expect(pending.review.id).toMatch(/^board-review-/);
    expect(await op({ op: 'answer', kind: 'review', id: pending.review.id, approved: true })).toEqual({
      ok: false,
      error: { code: 'SCOPE_DENIED', message: TRUST },
    });
    // An id of one queue answers nothing in the other.
    expect(await op({ op: 'answer', kind: 'confirm', id: pending.review.id, approved: false })).toMatchObject({
      ok: false,
    });
    expect(f.host.reviews.snapshot()?.id).toBe(pending.review.id);
    expect(await op({ op: 'answer', kind: 'review', id: pending.review.id, approved: false })).toEqual({
      ok: true,
      result: true,
    });
    expect(await review).toBe(false);
    // A remote preview of the unapproved command source is skipped, not run.
    expect(await op({ op: 'refresh', boardKey: key(), sourceId: 'a', preview: true })).toEqual({
      ok: true,
      result: { ok: false, skipped: 'not-approved' },
    });
    expect(f.exists('marker')).toBe(false);
    expect(f.host.view(key())?.trust).toBe('pending');
  });

  it('answers run confirmations remotely and marks remote runs with the device', async () => {
    await f.host.approveBoard(key());
    const asked = runs.runBoardAction(key(), 'wipe', {}, { by: 'agent' });
    await until(() => runs.confirms.snapshot() !== null);
    const snap = (await rpc.dispatch(
      { scope: 'host', method: 'boards.snapshot', args: { workspaceIds: ['w1'] } },
      ctx,
    )) as {
      result: { pending: { confirm: { id: string } }; rev: number; workspaces: Record<string, unknown> };
    };
    expect(Object.keys(snap.result.workspaces)).toEqual(['w1']);
    expect(await op({ op: 'answer', kind: 'confirm', id: snap.result.pending.confirm.id, approved: true })).toEqual({
      ok: true,
      result: true,
    });
    expect((await asked).status).toBe('started');
    const remote = await op({ op: 'run', boardKey: key(), actionId: 'wipe', confirmed: true, from: 'pane' });
    expect(remote).toMatchObject({
      ok: true,
      result: { status: 'started', record: { trigger: { by: 'user', device: 'Phone', from: 'pane' } } },
    });
    const same = await rpc.dispatch(
      { scope: 'host', method: 'boards.snapshot', args: { workspaceIds: ['w1'], rev: f.host.snapshot().rev } },
      ctx,
    );
    expect(same).toMatchObject({ ok: true, result: { same: true } });
    expect(await op({ op: 'bogus' })).toEqual({
      ok: false,
      error: expect.objectContaining({ message: expect.stringContaining('unknown boards op "bogus"') }),
    });
    expect(await op({ op: 'tileHtml', boardKey: key(), src: '../../../etc/passwd' })).toMatchObject({ ok: false });
    expect(await op({ op: 'starters', workspaceId: 'w1', root: '/etc' })).toMatchObject({
      ok: false,
      error: expect.objectContaining({ message: expect.stringContaining('root is not a folder of that workspace') }),
    });
  });
});
