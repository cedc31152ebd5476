import { memoryBoards } from '../../test/memoryBoards';
import { CODEX_FILE, importCodexActions } from './starters';

const CODEX = ['[[actions]]', 'name = "Run tests"', 'command = "npm test"', ''].join('\n');

describe('importing Codex actions', () => {
  it.each(['ask', 'auto', 'full'] as const)(
    'leaves the imported board waiting for a person in mode %s until it is enabled',
    async (mode) => {
      const m = memoryBoards(mode);
      m.put(CODEX_FILE, CODEX);
      await m.host.start();
      const key = await importCodexActions(m.host, 'w1', m.root, 'linux');
      expect(key).toBe(`w1::${m.root}::codex-actions`);
      expect(m.host.view(key!)?.trust).toBe('pending');
      expect(await m.host.autoEnableBoard(key!)).toBe(false);
      // A later rescan does not enable it on its own either.
      await m.host.scan('w1');
      expect(m.host.view(key!)?.trust).toBe('pending');
      await m.host.approveBoard(key!);
      expect(m.host.view(key!)?.trust).toBe('approved');
      m.host.stop();
    },
  );

  it('does not hold back other boards without command sources', async () => {
    const m = memoryBoards('ask');
    m.board('notes', {
      title: 'Notes',
      data: { n: { file: 'notes.json' } },
      tiles: [{ id: 'n', view: 'notes', data: 'n' }],
    });
    await m.host.start();
    expect(await m.host.autoEnableBoard(`w1::${m.root}::notes`)).toBe(true);
    m.host.stop();
  });
});

describe('the review mark of an imported board', () => {
  it('cannot be cleared through a preference patch, only by enabling', async () => {
    const m = memoryBoards('full');
    m.put(CODEX_FILE, CODEX);
    await m.host.start();
    const key = (await importCodexActions(m.host, 'w1', m.root, 'linux'))!;
    // A remote "prefs" patch sends cleared keys as null.
    m.host.setPrefs(key, { notifyAgent: true, ...({ reviewRequired: null } as Record<string, unknown>) });
    expect(m.host.prefs(key)).toMatchObject({ reviewRequired: true, notifyAgent: true });
    expect(await m.host.autoEnableBoard(key)).toBe(false);
    await m.host.approveBoard(key);
    expect(m.host.prefs(key).reviewRequired).toBeUndefined();
    m.host.stop();
  });
});
