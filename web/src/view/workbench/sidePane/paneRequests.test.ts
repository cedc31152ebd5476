import { boardAttention } from './boardAttention';
import {
  paneRequests,
  requestBoardOpen,
  requestVisualOpen,
  takeBoardOpenRequest,
  takeVisualOpenRequest,
  terminalRouteRequest,
  withoutTerminalRoute,
} from './paneRequests';

beforeEach(() => paneRequests.setState(paneRequests.getInitialState(), true));

describe('pane requests', () => {
  // [posted for, taken by, taken?]
  it.each([
    ['s1', 's1', true],
    [undefined, 's1', true],
    [undefined, null, true],
    ['s1', 's2', false],
    ['s1', null, false],
  ] as const)('a visual request for %s is taken by %s: %s', (posted, taker, taken) => {
    requestVisualOpen(posted, () => 7);
    const got = takeVisualOpenRequest(taker);
    expect(got).toEqual(taken ? { ...(posted ? { sessionId: posted } : {}), at: 7 } : null);
    // A request for another conversation waits for it.
    expect(paneRequests.getState().visual === null).toBe(taken);
  });

  it.each([
    ['w1', 'w1', true],
    [undefined, 'w1', true],
    ['w1', 'w2', false],
  ] as const)('a boards request for %s is taken by %s: %s', (posted, taker, taken) => {
    requestBoardOpen(posted, 'w1::/r::b', () => 3);
    expect(takeBoardOpenRequest(taker)).toEqual(
      taken ? { ...(posted ? { workspaceId: posted } : {}), boardKey: 'w1::/r::b', at: 3 } : null,
    );
    expect(takeBoardOpenRequest(taker)).toBeNull();
  });

  it.each([
    [{ panel: 'terminal', terminal: 'run-1' }, { runId: 'run-1' }],
    [{ panel: 'terminal' }, {}],
    [{ panel: 'terminal', terminal: '' }, {}],
    [{ panel: 'terminal', terminal: 5 }, {}],
    [{ panel: 'board', terminal: 'run-1' }, null],
    [{}, null],
  ])('route search %j asks for %j', (search, request) => {
    expect(terminalRouteRequest(search)).toEqual(request);
  });

  it('drops only the terminal request from the search', () => {
    expect(withoutTerminalRoute({ panel: 'terminal', terminal: 'r', q: 'x' })).toEqual({ q: 'x' });
  });
});

describe('board attention', () => {
  const board = (health: 'ok' | 'warn' | 'bad', trust: 'approved' | 'changed' | 'pending' = 'approved') =>
    ({ health: { health }, trust }) as never;
  it.each([
    [[], null],
    [[board('ok')], null],
    [[board('ok', 'pending')], 'pending'],
    [[board('ok', 'changed')], 'pending'],
    [[board('warn'), board('ok', 'pending')], 'warn'],
    [[board('warn'), board('bad', 'pending')], 'bad'],
  ])('%#: %j', (boards, dot) => {
    expect(boardAttention(boards)).toBe(dot);
  });
});
