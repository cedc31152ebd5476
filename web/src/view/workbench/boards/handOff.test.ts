import type { LoadedBoard } from '../../../boards/host';
import { parseBoardManifest } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import { t as translate } from '../../../core/i18n/i18n';
import {
  askHandOff,
  buildBoardHandOff,
  changeBoardHandOff,
  fixDeclarationHandOff,
  fixRunHandOff,
  fixTileHandOff,
  handOffToAgent,
  type HandOffDeps,
} from './handOff';

const t = (key: string, params?: Record<string, unknown>) => translate(`boards:${key}`, params);

const parsed = parseBoardManifest(
  JSON.stringify({
    title: 'Ops',
    data: { up: { run: 'true' } },
    tiles: [{ id: 'health', title: 'Health', view: 'status', data: 'up' }],
    actions: [{ id: 'deploy', title: 'Deploy', run: './deploy.sh' }],
  }),
  'ops',
);
const board = {
  workspaceId: 'w1',
  root: '/ws',
  id: 'ops',
  dir: '/ws/.quorvik/skills/ops',
  key: 'w1::/ws::ops',
  manifest: parsed.manifest,
  problems: [],
  files: [],
  execSurface: {},
  fingerprint: 'f',
  loadedAt: 0,
} as unknown as LoadedBoard;

const run = (over: Partial<BoardRun>): BoardRun => ({
  id: 'r1',
  boardKey: board.key,
  action: 'deploy',
  actionId: 'deploy',
  title: 'Deploy',
  params: {},
  trigger: { by: 'user' },
  startedAt: 1_000,
  status: 'error',
  ...over,
});

describe('hand-off texts', () => {
  it.each([
    [
      'a 0.2 s failure counts one second; a missing exit code reads "?"',
      run({ finishedAt: 1_200 }),
      'The action “Deploy” on board “Ops” (ops) failed: exit ?, took 1s, run r1.',
    ],
    [
      'params and the exit code',
      run({ params: { env: 'prod', n: '2' }, exitCode: 3, finishedAt: 8_600 }),
      'The action “Deploy” (env=prod, n=2) on board “Ops” (ops) failed: exit 3, took 8s, run r1.',
    ],
    ['a skipped run', run({ status: 'skipped', finishedAt: 1_000 }), 'failed: Skipped, took 1s'],
  ])('fix a run: %s', (_name, failed, part) => {
    const handOff = fixRunHandOff(t, board, failed, 99_000);
    expect(handOff.text).toContain(part);
    expect(handOff.title).toBe('Fix: Deploy');
  });

  it('fixes a tile, asks, changes and builds with their titles', () => {
    const tile = parsed.manifest.tiles[0]!;
    expect(fixTileHandOff(t, board, tile, 'exit 1')).toEqual({
      text: 'The tile “Health” (health, data source up) on board “Ops” (ops) has a problem: exit 1. Use workspace_board to look into it, fix the cause, and call workspace_board check afterwards.',
      title: 'Fix board: Health',
    });
    const question = 'Why is the API marked down since this morning, and what changed?';
    expect(askHandOff(t, board, question, tile)).toEqual({
      text: `About the tile “Health” (health) on board “Ops” (ops): ${question}`,
      title: question.slice(0, 40),
    });
    expect(askHandOff(t, board, 'why?').text).toBe('About board “Ops” (ops): why?');
    expect(changeBoardHandOff(t, board, 'add a chart')).toEqual({
      text: "I'd like to change board “Ops” (ops): add a chart",
      title: 'Change board: Ops',
    });
    expect(buildBoardHandOff(t, 'CI status')).toEqual({
      text: 'Build a board for this workspace: CI status',
      title: 'Build a board',
    });
  });

  it('lists at most eight declaration errors, warnings left out', () => {
    const problems = [
      { level: 'warn' as const, where: 'SKILL.md', message: 'missing' },
      ...Array.from({ length: 10 }, (_, i) => ({ level: 'error' as const, where: `tiles[${i}]`, message: `bad ${i}` })),
    ];
    const lines = fixDeclarationHandOff(t, { ...board, problems }).text.split('\n');
    expect(lines[0]).toBe('The declaration of board “Ops” (ops) has problems:');
    expect(lines.slice(1, -1)).toEqual(Array.from({ length: 8 }, (_, i) => `- tiles[${i}]: bad ${i}`));
    expect(lines.at(-1)).toBe('Please fix board.json and call workspace_board check afterwards.');
  });
});

describe('handing off to the agent', () => {
  const deps = (over: Partial<HandOffDeps> = {}) => {
    const calls: string[] = [];
    const d: HandOffDeps = {
      isBusy: () => false,
      interject: (id, text) => {
        calls.push(`interject ${id}: ${text}`);
        return true;
      },
      start: async (input) => {
        calls.push(`start ${input.session}${input.activeSession ? ` ${input.activeSession}` : ''}: ${input.prompt}`);
        return { sessionId: input.activeSession ?? 'new1' };
      },
      failed: (error) => calls.push(`failed: ${error instanceof Error ? error.message : String(error)}`),
      ...over,
    };
    return { d, calls };
  };
  const input = { workspaceId: 'w1', text: 'hello', title: 'T' };

  it.each([
    [
      'a busy current chat takes it as an interjection',
      { isBusy: (): boolean => true },
      'current',
      's1',
      ['interject s1: hello'],
      's1',
    ],
    ['an idle current chat gets a turn', {}, 'current', 's1', ['start current s1: hello'], 's1'],
    ['"current" without a chat makes a new one', {}, 'current', null, ['start new: hello'], 'new1'],
    ['a new chat even when one is busy', { isBusy: (): boolean => true }, 'new', 's1', ['start new: hello'], 'new1'],
    [
      'a busy chat that cannot take interjections gets the start attempt',
      { isBusy: (): boolean => true, interject: undefined },
      'current',
      's1',
      ['start current s1: hello'],
      's1',
    ],
  ] as const)('%s', async (_name, over, mode, current, calls, sessionId) => {
    const { d, calls: seen } = deps(over as Partial<HandOffDeps>);
    expect(await handOffToAgent(d, { ...input, mode, currentSessionId: current })).toEqual({ sessionId });
    expect(seen).toEqual(calls);
  });

  it('reports a refusal once and answers nothing', async () => {
    const { d, calls } = deps({
      start: async () => {
        throw new Error('The conversation is busy');
      },
    });
    expect(await handOffToAgent(d, { ...input, mode: 'new' })).toEqual({});
    expect(calls).toEqual(['failed: The conversation is busy']);
    const refused = deps({ isBusy: (): boolean => true, interject: () => false });
    expect(await handOffToAgent(refused.d, { ...input, mode: 'current', currentSessionId: 's1' })).toEqual({});
    expect(refused.calls).toEqual(['failed: the conversation did not take the message']);
  });
});
