import { cmdHostAvailable } from '../../../test/cmdHost';
import { boardFixture, useCmdHost, type BoardFixture } from '../../../test/boardFixture';
import { BoardRuns } from '../../boards/runs';
import { trayBoardsSection } from './trayModel';
import { boardsTraySource } from './trayBoards';

describe.skipIf(!cmdHostAvailable)('tray boards section', () => {
  let f: BoardFixture;
  useCmdHost(() => f?.cleanup());

  it('lists each board with its header and glance actions, enabled only once approved', async () => {
    f = boardFixture('full');
    f.put('s.json', '{"data": 1, "tone": "bad", "summary": "down"}');
    f.board('ops', {
      title: 'Ops',
      data: { s: { file: 's.json' }, c: { run: 'echo 1' } },
      actions: [
        { id: 'deploy', title: 'Deploy', run: 'echo d' },
        { id: 'ask', title: 'Ask', prompt: 'why?' },
        { id: 'hidden', title: 'Hidden', run: 'echo h' },
      ],
      tiles: [{ view: 'log', data: 's' }],
      header: [{ action: 'deploy' }, { action: 'ask' }],
      glance: { actions: ['deploy'] },
    });
    const runs = new BoardRuns(f.host, { authorize: async (i) => ({ allowed: true, approvedRisk: i.policy.risk }) });
    await f.host.start();
    const source = boardsTraySource({ host: f.host, runs });
    const t = (key: string, params?: Record<string, unknown>) => `${key}${params ? JSON.stringify(params) : ''}`;
    const key = `w1::${f.root}::ops`;
    expect(trayBoardsSection(source, t)?.items).toEqual([
      { id: `open:${key}`, text: '● Ops · All good', enabled: true },
      { id: `run:${key}#deploy`, text: '    Deploy', enabled: false },
    ]);
    await f.host.approveBoard(key);
    await f.host.refreshSource(key, 's');
    expect(trayBoardsSection(source, t)?.items).toEqual([
      { id: `open:${key}`, text: '✕ Ops · Something is wrong', enabled: true },
      { id: `run:${key}#deploy`, text: '    Deploy', enabled: true },
    ]);
  });
});
