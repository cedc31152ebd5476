import type { BoardView } from '../../../boards/host';
import { parseBoardManifest } from '../../../boards/manifest';
import type { BoardRun, ParamProblem } from '../../../boards/runs';
import {
  actionButtonState,
  actionButtonFace,
  actionClick,
  controlAnchor,
  dockOverflowItem,
  dockOverflowState,
  elapsedText,
  fieldKind,
  fieldValues,
  flowPlacement,
  JUST_DONE_MS,
  liveUrlLabel,
  paramProblemText,
  requestMark,
} from './actionFlow';

const parsed = parseBoardManifest(
  JSON.stringify({
    title: 'Ops',
    data: { envs: { file: 'envs.json' } },
    tiles: [],
    actions: [
      {
        id: 'deploy',
        title: 'Deploy',
        run: ['./deploy.sh', '{env}'],
        params: [{ id: 'env', type: 'select', options: ['dev', 'stage', 'prod', 'qa'] }],
      },
      {
        id: 'five',
        title: 'Five',
        run: ['./x.sh', '{env}'],
        params: [{ id: 'env', type: 'select', options: ['a', 'b', 'c', 'd', 'e'] }],
      },
      {
        id: 'long',
        title: 'Long',
        run: ['./x.sh', '{env}'],
        params: [{ id: 'env', type: 'select', options: ['a', 'fifteen-letters'] }],
      },
      {
        id: 'from',
        title: 'From',
        run: ['./x.sh', '{env}'],
        params: [{ id: 'env', type: 'select', options: { data: 'envs', path: 'names' } }],
      },
      { id: 'serve', title: 'Serve', kind: 'service', run: 'npm run dev' },
    ],
  }),
  'ops',
);

const NOW = 10_000_000;
const run = (id: string, action: string, status: BoardRun['status'], finishedAgo?: number): BoardRun => ({
  id,
  boardKey: 'k',
  action,
  actionId: action,
  title: action,
  params: {},
  trigger: { by: 'user' },
  startedAt: NOW - 60_000,
  status,
  ...(finishedAgo !== undefined ? { finishedAt: NOW - finishedAgo } : {}),
});

const view = (runs: BoardRun[] = [], over: Partial<BoardView> = {}): BoardView =>
  ({
    board: { key: 'k', manifest: parsed.manifest },
    runs,
    prefs: {},
    sources: {
      envs: {
        failures: 0,
        running: false,
        last: { value: { names: ['blue', 'green', 'blue', { x: 1 }] }, at: 0, durationMs: 1 },
      },
    },
    ...over,
  }) as unknown as BoardView;

const action = (id: string) => parsed.manifest.actions.find((a) => a.id === id)!;

describe('the action button state', () => {
  it.each([
    ['running', [run('r', 'deploy', 'running')], 'running'],
    ['an unseen failure', [run('f', 'deploy', 'error', 5_000)], 'failed'],
    ['a success just now', [run('o', 'deploy', 'ok', JUST_DONE_MS - 1)], 'done'],
    ['a success 1.6 s ago', [run('o', 'deploy', 'ok', JUST_DONE_MS)], 'idle'],
    [
      'a success after an older failure',
      [run('o', 'deploy', 'ok', 60_000), run('f', 'deploy', 'error', 70_000)],
      'idle',
    ],
    ['another action failing', [run('f', 'five', 'error', 5_000)], 'idle'],
  ])('%s', (_name, runs, state) => {
    expect(actionButtonState(view(runs), 'deploy', new Set(), NOW)).toBe(state);
  });

  it('stops flagging a failure once it is dismissed or stored as seen', () => {
    const runs = [run('f', 'deploy', 'error', 5_000)];
    expect(actionButtonState(view(runs), 'deploy', new Set(['f']), NOW)).toBe('idle');
    expect(actionButtonState(view(runs, { prefs: { ackedFailures: { deploy: 'f' } } }), 'deploy', new Set(), NOW)).toBe(
      'idle',
    );
  });

  it.each([
    ['a running service shows its card', 'serve', [run('s', 'serve', 'running')], 'service'],
    ['a running task opens its details', 'deploy', [run('r', 'deploy', 'running')], 'details'],
    ['an unseen failure shows its card', 'deploy', [run('f', 'deploy', 'interrupted', 1_000)], 'failure'],
    ['otherwise the flow begins', 'deploy', [run('o', 'deploy', 'ok', 1_000)], 'begin'],
  ])('a click: %s', (_name, id, runs, kind) => {
    expect(actionClick(view(runs), action(id), new Set()).kind).toBe(kind);
  });
});

describe('what an action button reads', () => {
  it.each([
    ['http://localhost:5173/app', ':5173/app'],
    ['http://127.0.0.1:3000/', ':3000/'],
    ['HTTPS://LOCALHOST:8443', ':8443'],
    ['http://localhost', '/'],
    ['https://example.com:8443/x', 'example.com:8443/x'],
    ['http://localhost.example.com/x', 'localhost.example.com/x'],
    ['http://127.0.0.10:80/', '127.0.0.10:80/'],
  ])('shows the live address %s as %s', (url, label) => {
    expect(liveUrlLabel(url)).toBe(label);
  });

  const task = { title: 'Deploy', kind: 'task' as const };
  const service = { title: 'Dev server', kind: 'service' as const };
  const now = 200_000;
  const running = { startedAt: now - 75_000 };
  it.each([
    [
      'a header task running',
      { variant: 'header', state: 'running', action: task, running },
      ['Deploy', '1:15', false],
    ],
    [
      'a glance service with its address',
      { variant: 'glance', state: 'running', action: service, running: { ...running, url: 'http://localhost:5173/' } },
      ['Dev server', ':5173/', false],
    ],
    ['a service without an address yet', { state: 'running', action: service, running }, ['Dev server', '', false]],
    ['a failure in the header', { variant: 'header', state: 'failed', action: task }, ['Deploy', 'Failed', false]],
    ['an idle dock button', { state: 'idle', action: task }, ['Deploy', '', false]],
    [
      'a phone tile while a task runs',
      { variant: 'phone', state: 'running', action: task, running },
      ['1:15', '', false],
    ],
    [
      'a phone tile while a service runs',
      { variant: 'phone', state: 'running', action: service, running },
      ['Dev server', '', false],
    ],
    [
      'an unapproved phone tile',
      { variant: 'phone', state: 'idle', action: task, approved: false },
      ['Deploy', '', true],
    ],
    [
      'an unapproved phone tile with a failure to show',
      { variant: 'phone', state: 'failed', action: task, approved: false },
      ['Deploy', '', false],
    ],
    [
      'an unapproved header button stays pressable',
      { variant: 'header', state: 'idle', action: task, approved: false },
      ['Deploy', '', false],
    ],
  ] as const)('%s', (_, input, [label, trailing, disabled]) => {
    expect(actionButtonFace({ approved: true, now, failedText: 'Failed', ...input })).toEqual({
      label,
      trailing,
      disabled,
    });
  });
});

describe("the dock's More button and menu", () => {
  const failedText = 'Failed';
  const item = (
    id: string,
    runs: BoardRun[],
    over: { approved?: boolean; dismissed?: readonly string[]; live?: Record<string, unknown> } = {},
  ) =>
    dockOverflowItem(view(runs, over.live ? { live: over.live } : {}), action(id), {
      approved: over.approved ?? true,
      dismissed: new Set(over.dismissed ?? []),
      now: NOW,
      failedText,
    });

  it.each([
    [
      'a task running shows its elapsed time',
      'deploy',
      [run('r', 'deploy', 'running')],
      {},
      ['running', '1:00', false],
    ],
    [
      'a service running shows its address, not a time',
      'serve',
      [run('s', 'serve', 'running')],
      { live: { s: { url: 'http://localhost:5173/' } } },
      ['running', ':5173/', false],
    ],
    ['an unseen failure', 'deploy', [run('f', 'deploy', 'error', 5_000)], {}, ['failed', 'Failed', false]],
    ['a dismissed failure', 'deploy', [run('f', 'deploy', 'error', 5_000)], { dismissed: ['f'] }, ['idle', '', false]],
    ['a success just now', 'deploy', [run('o', 'deploy', 'ok', 100)], {}, ['done', '', false]],
    [
      'a run again after a failure: the run shows',
      'deploy',
      [run('r', 'deploy', 'running'), run('f', 'deploy', 'error', 5_000)],
      {},
      ['running', '1:00', false],
    ],
    ['unreviewed and nothing to see', 'deploy', [], { approved: false }, ['idle', '', true]],
    [
      'unreviewed with a failure waiting to be seen',
      'deploy',
      [run('f', 'deploy', 'skipped', 5_000)],
      { approved: false },
      ['failed', 'Failed', false],
    ],
    [
      'unreviewed, its failure dismissed',
      'deploy',
      [run('f', 'deploy', 'error', 5_000)],
      { approved: false, dismissed: ['f'] },
      ['idle', '', true],
    ],
  ] as const)('an item: %s', (_name, id, runs, over, [state, trailing, disabled]) => {
    expect(item(id, [...runs], over)).toEqual({ state, trailing, disabled });
  });

  it.each([
    ['nothing going on', [run('o', 'five', 'ok', 60_000)], { state: 'idle', running: false, failed: false }],
    ['one running', [run('r', 'five', 'running')], { state: 'running', running: true, failed: false }],
    ['one failed', [run('f', 'serve', 'interrupted', 1_000)], { state: 'failed', running: false, failed: true }],
    [
      'one running and another failed: the failure leads',
      [run('r', 'five', 'running'), run('f', 'serve', 'error', 1_000)],
      { state: 'failed', running: true, failed: true },
    ],
    [
      'only a shown action busy',
      [run('r', 'deploy', 'running'), run('f', 'deploy', 'error', 1_000)],
      { state: 'idle', running: false, failed: false },
    ],
  ])('the button: %s', (_name, runs, expected) => {
    expect(dockOverflowState(view(runs), ['five', 'serve'], new Set())).toEqual(expected);
  });

  it('a failure dismissed or stored as seen no longer marks the button', () => {
    const runs = [run('f', 'five', 'error', 1_000)];
    expect(dockOverflowState(view(runs), ['five'], new Set(['f'])).failed).toBe(false);
    const acked = view(runs, { prefs: { ackedFailures: { five: 'f' } } });
    expect(dockOverflowState(acked, ['five'], new Set()).state).toBe('idle');
  });
});

describe('parameter fields', () => {
  it.each([
    ['four short options: segmented', 'deploy', 'segmented', ['dev', 'stage', 'prod', 'qa']],
    ['a fifth option: a list', 'five', 'list', ['a', 'b', 'c', 'd', 'e']],
    ['an option over 14 characters: a list', 'long', 'list', ['a', 'fifteen-letters']],
    ['options from a source: its distinct plain values', 'from', 'segmented', ['blue', 'green']],
  ])('%s', (_name, id, kind, options) => {
    expect(fieldKind(action(id), 'env', view())).toEqual({ kind, options });
  });

  const t = (key: string, params?: Record<string, unknown>) => `${key}${params ? ` ${JSON.stringify(params)}` : ''}`;
  it.each<[ParamProblem, string]>([
    [
      { code: 'option', options: Array.from({ length: 14 }, (_, i) => `o${i}`) },
      `flow.problem.option {"options":"${Array.from({ length: 12 }, (_, i) => `o${i}`).join(' / ')}"}`,
    ],
    [{ code: 'option', options: [] }, 'flow.problem.noOptions'],
    [{ code: 'long', max: 2000 }, 'flow.problem.long {"max":2000}'],
    [{ code: 'path' }, 'flow.problem.path'],
    [{ code: 'missing' }, 'flow.required'],
  ])('%j reads %s', (problem, text) => {
    expect(paramProblemText(t, problem)).toBe(text);
  });

  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [61_000, '1:01'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
  ])('%d ms elapsed reads %s', (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});

describe('where the run flow opens', () => {
  const area = { width: 800, height: 600 };
  it.each([
    ['a phone: the bottom sheet', { phone: true, failure: false, anchor: requestMark(), area }, { kind: 'sheet' }],
    [
      'under a dock button (above the body)',
      { phone: false, failure: false, anchor: { x: 100, y: -30, w: 80, h: 24 }, area },
      { kind: 'popover', width: 340, left: 100, top: 8 },
    ],
    [
      'under a button in the upper half',
      { phone: false, failure: false, anchor: { x: 100, y: 120, w: 80, h: 24 }, area },
      { kind: 'popover', width: 340, left: 100, top: 150 },
    ],
    [
      'a failure card is wider and kept inside the right edge',
      { phone: false, failure: true, anchor: { x: 700, y: 40, w: 80, h: 24 }, area },
      { kind: 'popover', width: 360, left: 432, top: 70 },
    ],
    [
      'above an anchor in the lower half',
      { phone: false, failure: false, anchor: { x: 10, y: 500, w: 80, h: 24 }, area },
      { kind: 'popover', width: 340, left: 10, bottom: 106 },
    ],
    [
      'a request without a place: the mark at 24, 24',
      { phone: false, failure: false, anchor: requestMark(), area },
      { kind: 'popover', width: 340, left: 24, top: 31 },
    ],
    [
      'a body narrower than the popover',
      { phone: false, failure: false, anchor: { x: 50, y: 10, w: 10, h: 10 }, area: { width: 300, height: 600 } },
      { kind: 'popover', width: 284, left: 8, top: 26 },
    ],
    [
      'an unmeasured body',
      { phone: false, failure: true, anchor: { x: 500, y: 500, w: 10, h: 10 }, area: { width: 0, height: 0 } },
      { kind: 'popover', width: 360, left: 500, top: 516 },
    ],
  ])('%s', (_, input, expected) => {
    expect(flowPlacement(input)).toEqual(expected);
  });

  it.each([
    [undefined, { x: 24, y: 24, w: 1, h: 1 }],
    [
      { x: 5, y: 9, w: 0 },
      { x: 5, y: 9, w: 1, h: 1 },
    ],
    [
      { x: 5, y: 9, w: 40 },
      { x: 5, y: 9, w: 40, h: 1 },
    ],
  ])('marks a request at %j', (point, mark) => {
    expect(requestMark(point)).toEqual(mark);
  });

  // Started away from its own button: a "More" entry, a shortcut, a request without a place.
  const own = { x: 300, y: -30, w: 80, h: 24 };
  const more = { x: 520, y: -30, w: 40, h: 24 };
  const hidden = { x: 0, y: 0, w: 0, h: 0 };
  it.each([
    ['its own control when shown', { own: [own], more }, own],
    ['the first shown of its controls', { own: [hidden, own], more }, own],
    ['the More button when its control is not laid out', { own: [hidden], more }, more],
    ['the More button when it has no control in view', { own: [], more }, more],
    ['the corner mark without either', { own: [], more: undefined }, requestMark()],
    ['the corner mark when the More button is not laid out either', { own: [hidden], more: hidden }, requestMark()],
  ])('opens beside %s', (_, controls, expected) => {
    expect(controlAnchor(controls)).toEqual(expected);
  });

  it('puts a flow chosen from the More menu under the More button', () => {
    const anchor = controlAnchor({ own: [], more });
    expect(flowPlacement({ phone: false, failure: false, anchor, area })).toEqual({
      kind: 'popover',
      width: 340,
      left: 452,
      top: 8,
    });
  });
});

describe('the form fields a flow starts from', () => {
  const withSecret = parseBoardManifest(
    JSON.stringify({
      title: 'Ops',
      tiles: [],
      actions: [
        {
          id: 'push',
          title: 'Push',
          run: ['./push.sh', '{token}', '{env}', '{note}'],
          params: [
            { id: 'token', type: 'secret', required: true },
            { id: 'env', type: 'text', default: 'dev' },
            { id: 'note', type: 'text' },
          ],
        },
      ],
    }),
    'ops',
  ).manifest.actions[0]!;
  it.each([
    ['a record (secret masked)', { token: '••••', env: 'prod' }, { token: '', env: 'prod', note: '' }],
    ['typed values', { token: 's3cret', note: '••••' }, { token: 's3cret', env: 'dev', note: '••••' }],
    ['nothing', {}, { token: '', env: 'dev', note: '' }],
  ])('fills from %s', (_, merged, fields) => {
    expect(fieldValues(withSecret, merged)).toEqual(fields);
  });
});
