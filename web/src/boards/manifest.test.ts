import { beforeAll, describe, expect, it } from 'vitest';
import { loadLanguage } from '../core/i18n/i18n';
import { checkPlaceholders, parseActionSchedule, parseBoardManifest, validateBoardManifest } from './manifest';
import { fillBoardTemplate, formatBoardValue, parseBoardDuration, readValuePath } from './values';

const board = (value: Record<string, unknown>) => validateBoardManifest(value, 'ops');
const messages = (result: ReturnType<typeof board>) =>
  result.problems.map((p) => `${p.level} ${p.where}: ${p.message}`);

describe('durations', () => {
  it.each([
    [5, 5_000],
    ['5', undefined],
    ['1.5m', 90_000],
    ['5 m', 300_000],
    [' 2 H ', 7_200_000],
    ['1d', 86_400_000],
    ['5min', undefined],
    [0, undefined],
    [-3, undefined],
    ['0s', undefined],
    [Number.POSITIVE_INFINITY, undefined],
    ['0.0004s', undefined],
    [true, undefined],
  ])('%j → %j', (input, ms) => {
    expect(parseBoardDuration(input)).toBe(ms);
  });

  it('raises a 5-second interval to 10 s, keeps 1.5m, and refuses "5min" for a background source', () => {
    const result = board({
      title: 'T',
      data: {
        a: { run: 'a.sh', refresh: 'background', every: 5 },
        b: { run: 'b.sh', refresh: 'background', every: '1.5m' },
        c: { run: 'c.sh', refresh: 'background', every: '5min' },
        d: { run: 'd.sh', every: '5 m' },
      },
      tiles: [{ view: 'log', data: 'a' }],
    });
    expect(result.manifest.data.a).toMatchObject({ refresh: 'background', everyMs: 10_000 });
    expect(result.manifest.data.b?.everyMs).toBe(90_000);
    expect(result.manifest.data.c).toBeUndefined();
    expect(result.manifest.data.d).toMatchObject({ refresh: 'visible', everyMs: 300_000 });
    expect(messages(result)).toEqual([
      'warn data.a.every: raised to the minimum of 10s (was 5)',
      'error data.c.every: "background" needs "every", e.g. "60s" or "5m"',
    ]);
  });
});

describe('board.json', () => {
  it.each([[''], ['[]'], ['"x"'], ['{"a":']])('%j is fatal with the empty manifest', (text) => {
    const result = parseBoardManifest(text, 'ops');
    expect(result.fatal).toBeTruthy();
    expect(result.manifest).toEqual({
      title: 'ops',
      data: {},
      actions: [],
      tiles: [],
      header: [],
      glance: { show: 'never', actions: [] },
    });
    expect(result.problems[0]).toMatchObject({ level: 'error', where: 'board.json' });
  });

  it('reads "{}" as a board titled after its folder with two warnings', () => {
    const result = parseBoardManifest('{}', 'ops');
    expect(result.fatal).toBeUndefined();
    expect(result.manifest.title).toBe('ops');
    expect(messages(result)).toEqual([
      'warn title: missing; using "ops"',
      'warn tiles: the board has no tiles and no actions; nothing will show',
    ]);
  });

  it('warns about an unknown version and unknown top-level keys, accepting $schema', () => {
    const result = board({
      version: 2,
      title: 'x',
      $schema: 'u',
      extra: 1,
      actions: [{ id: 'a', title: 'A', prompt: 'p' }],
    });
    expect(messages(result)).toEqual([
      'warn version: unknown version 2; reading it as 1',
      'warn extra: unknown field, ignored',
    ]);
  });

  it('checks source shapes and keeps only the first 20 sources', () => {
    const data: Record<string, unknown> = {
      'bad id': { run: 'x' },
      two: { run: 'x', file: 'y' },
      none: {},
      abs: { file: '/etc/passwd' },
      up: { file: 'a/../b' },
      win: { file: 'logs\\today.json', every: '1m' },
      nobuiltin: { builtin: 'docker' },
      param: { run: ['x', '{who}'] },
      ok: { builtin: 'git', timeout: 'nonsense' },
    };
    for (let i = 0; i < 15; i += 1) data[`s${i}`] = { run: 'x' };
    const result = board({ title: 'x', data, actions: [{ id: 'a', title: 'A', prompt: 'p' }] });
    expect(Object.keys(result.manifest.data)).toEqual([
      'win',
      'ok',
      's0',
      's1',
      's2',
      's3',
      's4',
      's5',
      's6',
      's7',
      's8',
      's9',
      's10',
    ]);
    expect(result.manifest.data.win).toMatchObject({ file: 'logs/today.json', refresh: 'background', everyMs: 0 });
    expect(result.manifest.data.ok).toMatchObject({
      builtin: 'git',
      refresh: 'visible',
      everyMs: 30_000,
      timeoutMs: 20_000,
    });
    expect(messages(result)).toEqual([
      'warn data: only the first 20 sources are used',
      'error data.bad id: source id must be letters, digits, "_" or "-" (max 48)',
      'error data.two: needs exactly one of "run", "file", "builtin" (got run, file)',
      'error data.none: needs exactly one of "run", "file", "builtin" (got none)',
      'error data.abs.file: must be a path relative to the workspace folder',
      'error data.up.file: must not contain ".."',
      'warn data.win: "refresh" and "every" are ignored for file and builtin sources',
      'error data.nobuiltin.builtin: unknown builtin "docker"; available: git, changes, sessions',
      'error data.param.run: {who} is not a declared parameter (data sources take no parameters)',
    ]);
  });

  it('clamps source time-outs and accepts alerts only on background sources', () => {
    const result = board({
      title: 'x',
      data: {
        slow: { run: 'x', timeout: '5m', alert: { on: 'bad', cooldown: '10s' } },
        bg: { run: 'x', refresh: 'background', every: '1m', timeout: 0.2, alert: { on: 'change', cooldown: 'later' } },
        file: { file: 'status.json', alert: { on: 'worse' } },
        odd: { run: 'x', refresh: 'background', every: '1m', alert: { on: 'sometimes' } },
      },
      tiles: [{ view: 'log', data: 'slow' }],
    });
    expect(result.manifest.data.slow).toMatchObject({ timeoutMs: 60_000 });
    expect(result.manifest.data.slow?.alert).toBeUndefined();
    expect(result.manifest.data.bg).toMatchObject({ timeoutMs: 1_000, alert: { on: 'change', cooldownMs: 1_800_000 } });
    expect(result.manifest.data.file?.alert).toEqual({ on: 'worse', cooldownMs: 1_800_000 });
    expect(result.manifest.data.odd?.alert).toBeUndefined();
    expect(messages(result)).toEqual([
      'warn data.slow.timeout: lowered to the maximum of 60s',
      'warn data.slow.alert: ignored: alerts only fire for refresh "background" (nobody may be looking otherwise)',
      'warn data.bg.alert.cooldown: unrecognized duration; using 30m',
      'warn data.odd.alert: ignored: "on" must be worse / bad / change',
    ]);
  });
});

describe('placeholders', () => {
  it.each([
    [
      { argv: ['deploy.sh', '--env={env}'] },
      ['env'],
      ['parameter {env} must be a whole argument, not part of "--env={env}"'],
    ],
    [
      { line: 'deploy.sh {env}' },
      ['env'],
      ['{env} cannot be used in a string command; write "run" as an argv array so each parameter is one argument'],
    ],
    [{ line: '{board}/check.sh {root}' }, [], []],
    [{ argv: ['{board}/x.sh', '{env}', '{root}'] }, ['env'], []],
    [
      { argv: ['x.sh', '{nope}', 'a{other}b'] },
      [],
      ['{nope} is not a declared parameter', '{other} is not a declared parameter'],
    ],
  ])('%j with %j', (command, ids, expected) => {
    expect(checkPlaceholders(command, ids)).toEqual(expected);
  });

  it('drops an action whose command misuses a parameter and warns for a parameter the argv never uses', () => {
    const result = board({
      title: 'x',
      actions: [
        { id: 'deploy', title: 'Deploy', run: ['deploy.sh', '--env={env}'], params: [{ id: 'env' }] },
        {
          id: 'build',
          title: 'Build',
          run: ['make', '{target}'],
          params: [{ id: 'target' }, { id: 'jobs-n', type: 'number' }],
        },
      ],
    });
    expect(result.manifest.actions.map((a) => a.id)).toEqual(['build']);
    expect(messages(result)).toEqual([
      'error actions.deploy.run: parameter {env} must be a whole argument, not part of "--env={env}"',
      'warn actions.build.params.jobs-n: not used in "run"; the script can still read it from QV_PARAM_JOBS_N',
    ]);
  });
});

describe('actions', () => {
  it('infers kinds, turns confirm "never" into "always" on danger, and keeps defaults', () => {
    const result = board({
      title: 'x',
      actions: [
        { id: 'ask', title: 'Ask', prompt: ' summarize ' },
        { id: 'docs', title: 'Docs', url: 'https://example.com/docs' },
        { id: 'readme', title: 'Readme', url: 'docs\\README.md' },
        { id: 'wipe', title: 'Wipe', run: 'rm -rf build', danger: true, confirm: 'never' },
        { id: 'soft', title: 'Soft', run: 'x', danger: 'yes', shortcut: ' Mod+Shift+D ' },
        { id: 'svc', title: 'Serve', kind: 'service', run: 'npm start', url: 'ftp://x', timeout: '5m' },
      ],
    });
    const byId = Object.fromEntries(result.manifest.actions.map((a) => [a.id, a]));
    expect(byId.ask).toMatchObject({ kind: 'prompt', prompt: 'summarize', session: 'new' });
    expect(byId.docs).toMatchObject({ kind: 'open', url: 'https://example.com/docs' });
    expect(byId.readme).toMatchObject({ kind: 'open', url: 'docs/README.md' });
    expect(byId.wipe).toMatchObject({ kind: 'task', danger: true, confirm: 'always', timeoutMs: 600_000 });
    expect(byId.soft).toMatchObject({
      danger: false,
      confirm: 'auto',
      concurrency: 'single',
      notify: 'failure',
      shortcut: 'mod+shift+d',
    });
    expect(byId.svc).toMatchObject({ kind: 'service', timeoutMs: 0 });
    expect(byId.svc?.url).toBeUndefined();
    expect(messages(result)).toEqual([
      'warn actions.wipe.confirm: "never" is ignored for danger actions',
      'warn actions.svc.url: ignored: must be an http(s) URL',
    ]);
  });

  it('reports action errors and drops only the faulty ones', () => {
    const result = board({
      title: 'x',
      data: { s: { run: 'x' } },
      actions: [
        'no',
        { title: 'No id' },
        { id: 'a', title: 'A', prompt: 'p' },
        { id: 'a', title: 'Again', prompt: 'p' },
        { id: 'b' },
        { id: 'c', title: 'C', kind: 'shell' },
        { id: 'd', title: 'D', kind: 'open' },
        { id: 'e', title: 'E', url: 'file:///etc/passwd' },
        { id: 'f', title: 'F', url: '../outside.txt' },
        { id: 'g', title: 'G', kind: 'prompt', session: 'other' },
        { id: 'h', title: 'H', prompt: 'p', session: 'other', after: { refresh: ['s', 'zz'] }, notify: 'sometimes' },
      ],
    });
    expect(result.manifest.actions.map((a) => a.id)).toEqual(['a', 'h']);
    expect(result.manifest.actions[1]).toMatchObject({ session: 'new', afterRefresh: ['s'], notify: 'failure' });
    expect(messages(result)).toEqual([
      'error actions[0]: must be an object',
      'error actions[1]: needs an id (letters, digits, "_" or "-")',
      'error actions.a: duplicate action "a"',
      "error actions.b.title: needs a button label in the user's language",
      'error actions.c.kind: must be task / service / open / prompt',
      'error actions.d.url: "open" needs "url": an http(s) link or a workspace file path',
      'error actions.e.url: must be an http(s) link or a path relative to the workspace folder',
      'error actions.f.url: must be an http(s) link or a path relative to the workspace folder',
      'error actions.g.prompt: "prompt" actions need the text to send to the agent',
      'warn actions.h.session: must be new / current / background; using new',
      'warn actions.h.after.refresh: unknown data source "zz"',
      'warn actions.h.notify: must be failure / always / never',
    ]);
  });

  it('validates parameters and keeps the action when one is bad', () => {
    const params = [
      { id: 'board' },
      { id: 'env', type: 'select', options: ['dev', 'prod', 3] },
      { id: 'env', type: 'text' },
      { id: 'kind', type: 'color' },
      { id: 'pick', type: 'select' },
      { id: 'svc', type: 'select', options: { data: 'nope', path: 'x' } },
      { id: 'token', type: 'secret', default: 'hunter2' },
      { id: 'from', type: 'select', options: { data: 'list', path: 'items[].name' }, required: 'no' },
      { id: 'ninth' },
      { id: '9x' },
    ];
    const result = board({
      title: 'x',
      data: { list: { run: 'x' } },
      actions: [{ id: 'go', title: 'Go', run: 'go.sh', params }],
    });
    const action = result.manifest.actions[0]!;
    expect(action.params).toEqual([
      { id: 'env', label: 'env', type: 'select', required: true, options: ['dev', 'prod', '3'] },
      { id: 'token', label: 'token', type: 'secret', required: true },
      {
        id: 'from',
        label: 'from',
        type: 'select',
        required: true,
        optionsFrom: { data: 'list', path: 'items[].name' },
      },
    ]);
    expect(messages(result)).toEqual([
      'warn actions.go.params: only the first 8 parameters are used',
      'error actions.go.params[0]: must be a short identifier (not "board" or "root")',
      'error actions.go.params[2]: duplicate parameter "env"',
      'error actions.go.params[3].type: must be one of text / number / select / toggle / secret / path',
      'error actions.go.params[4].options: select needs "options": a list of strings, or {"data": <source>, "path": "items[].name"}',
      'error actions.go.params[5].options.data: unknown data source "nope"',
      'warn actions.go.params[6].default: ignored: secrets never have a default in board.json',
    ]);
  });
});

describe('schedules', () => {
  it.each([
    ['every 6h', { kind: 'every', ms: 21_600_000 }],
    ['EVERY 90s', { kind: 'every', ms: 90_000 }],
    ['every 30s', 'A scheduled action runs at most once a minute (got "every 30s").'],
    ['every now', 'Unrecognized interval in "every now"; use e.g. "every 6h".'],
    ['daily@04:00', { kind: 'clock', clock: { kind: 'daily', times: [240] } }],
    ['weekly@mon 09:00', { kind: 'clock', clock: { kind: 'weekly', days: [1], times: [540] } }],
  ])('%s', (at, expected) => {
    expect(parseActionSchedule(at)).toEqual(expected);
  });

  it('drops a schedule over a secret, a missing value or a value outside the options, keeping the button', () => {
    const action = (id: string, params: unknown[], schedule: unknown) => ({
      id,
      title: id,
      run: 'x.sh',
      params,
      schedule,
    });
    const result = board({
      title: 'x',
      actions: [
        action('secret', [{ id: 'token', type: 'secret' }], { at: 'daily@04:00' }),
        action('missing', [{ id: 'env' }], { at: 'daily@04:00' }),
        action('option', [{ id: 'env', type: 'select', options: ['dev', 'prod'] }], {
          at: 'daily@04:00',
          params: { env: 'qa' },
        }),
        action('clock', [], { at: 'daily@25:00' }),
        action('noat', [], {}),
        action(
          'good',
          [
            { id: 'env', default: 'dev' },
            { id: 'n', required: false },
          ],
          {
            at: ' every 6h ',
            catchUp: true,
            notify: 'always',
          },
        ),
        { id: 'ask', title: 'Ask', prompt: 'p', schedule: { at: 'daily@04:00' } },
      ],
    });
    expect(result.manifest.actions.map((a) => a.id)).toEqual([
      'secret',
      'missing',
      'option',
      'clock',
      'noat',
      'good',
      'ask',
    ]);
    expect(result.manifest.actions.filter((a) => a.schedule).map((a) => [a.id, a.schedule])).toEqual([
      ['good', { at: 'every 6h', params: { env: 'dev' }, catchUp: true, notify: 'always' }],
    ]);
    expect(messages(result).filter((m) => m.includes('schedule'))).toEqual([
      'warn actions.secret.schedule: ignored: parameter "token" is a secret and cannot be stored in a schedule',
      'warn actions.missing.schedule.params: ignored: "env" needs a value for scheduled runs',
      'warn actions.option.schedule.params.env: ignored: "qa" is not one of the options',
      'warn actions.clock.schedule.at: ignored: Time "25:00" is out of range: hours 0-23, minutes 0-59.',
      'warn actions.noat.schedule: ignored: needs "at", e.g. "daily@04:00" or "every 6h"',
      'warn actions.ask.schedule: ignored: only "task" actions can run on a schedule',
    ]);
  });
});

describe('tiles, header and glance', () => {
  const data = {
    svc: { run: 'svc.sh', refresh: 'background', every: '1m' },
    vis: { run: 'vis.sh', every: '1m' },
    open: { run: 'open.sh' },
  };
  const actions = [{ id: 'restart', title: 'Restart', run: ['restart.sh', '{name}'], params: [{ id: 'name' }] }];

  it('numbers id-less tiles by position and checks views, sources, spans and rows', () => {
    const result = board({
      title: 'x',
      data,
      actions,
      tiles: [
        { view: 'status', data: 'svc', span: 1, rowAction: { action: 'restart', params: {} } },
        { view: 'facts', data: 'svc', span: '1', path: 'a..b', thresholds: { warn: 3, bad: 'x', lowerIsWorse: 'yes' } },
        { id: 'tile1', view: 'log', data: 'svc' },
        { id: 'chart', view: 'pie', data: 'svc' },
        { id: 'two', view: 'list', data: ['svc', 'vis'] },
        { id: 'ghost', view: 'log', data: 'missing' },
        { id: 'page', view: 'html' },
        { id: 'map', view: 'html', src: 'tiles\\map.html', data: ['svc', 'vis'] },
        { id: 'logrow', view: 'log', data: 'svc', rowAction: { action: 'restart' } },
        { id: 'rowfmt', view: 'table', data: 'svc', rowAction: { action: 'restart', params: { name: '{id|weird}' } } },
        { id: 'rowbad', view: 'table', data: 'svc', rowAction: { action: 'nope' } },
      ],
    });
    expect(result.manifest.tiles.map((t) => [t.id, t.span])).toEqual([
      ['tile1', 1],
      ['tile2', 2],
      ['map', 2],
      ['logrow', 2],
      ['rowfmt', 2],
      ['rowbad', 2],
    ]);
    expect(result.manifest.tiles[1]).toMatchObject({ thresholds: { warn: 3, lowerIsWorse: false } });
    expect(result.manifest.tiles[1]?.path).toBeUndefined();
    expect(result.manifest.tiles[2]).toMatchObject({ src: 'tiles/map.html', data: ['svc', 'vis'] });
    expect(messages(result)).toEqual([
      'warn tiles.tile2.path: invalid path; using the whole value',
      'error tiles.tile1: duplicate tile "tile1"',
      'error tiles.chart.view: must be one of facts / status / list / table / chart / gauge / log / markdown / html',
      'error tiles.two.data: "list" tiles show exactly one data source',
      'error tiles.ghost.data: unknown data source "missing"',
      'error tiles.page.src: html tiles need "src", e.g. "tiles/map.html"',
      'warn tiles.logrow.rowAction: ignored: only status / list / table tiles have rows',
      'warn tiles.rowbad.rowAction: ignored: unknown action "nope"',
      'warn tiles.tile1.rowAction: "name" is required by "restart"; the row button will ask for it',
      'warn tiles.rowfmt.rowAction: unknown format "weird"',
    ]);
  });

  it('reads header entries in both forms, with cross checks on refresh kinds', () => {
    const result = board({
      title: 'x',
      data,
      actions,
      tiles: [{ id: 'f', view: 'facts', data: 'vis' }],
      header: [
        { action: 'restart', label: 'Restart' },
        { action: 'restart' },
        {
          action: 'restart',
          stat: 'svc',
          path: 'cpu',
          text: '{value|pct} · {x|nope}',
          show: 'often',
          click: { peek: 'f', url: 'x' },
        },
        { stat: 'vis', click: { action: 'gone' } },
        { stat: 'open', click: { url: 'https://status.example' }, priority: 3 },
        { stat: 'svc', spark: 'a..b' },
        { stat: 'nope' },
        7,
      ],
      glance: { show: 'always', facts: 'f', actions: ['restart', 'gone'] },
    });
    expect(result.manifest.header).toEqual([
      { kind: 'action', key: 'a:restart', action: 'restart', show: 'always', priority: 0, label: 'Restart' },
      {
        kind: 'stat',
        key: 's:2:svc',
        data: 'svc',
        path: 'cpu',
        text: '{value|pct} · {x|nope}',
        lowerIsWorse: false,
        show: 'always',
        priority: 0,
        click: { peek: 'f' },
      },
      { kind: 'stat', key: 's:3:vis', data: 'vis', text: '{value}', lowerIsWorse: false, show: 'always', priority: 0 },
      {
        kind: 'stat',
        key: 's:4:open',
        data: 'open',
        text: '{value}',
        lowerIsWorse: false,
        show: 'always',
        priority: 3,
        click: { url: 'https://status.example' },
      },
    ]);
    expect(result.manifest.glance).toEqual({ show: 'always', facts: 'f', actions: ['restart'] });
    expect(messages(result)).toEqual([
      'warn header[2].show: must be always / attention',
      'warn header[2].text: unknown format "nope"; available: compact, pct, percent, bytes, dur, ago, int, fixed1, fixed2',
      'warn header[3].click: unknown action "gone"',
      'warn header[5].spark: ignored: invalid path',
      'warn header[6].stat: ignored: unknown data source "nope"',
      'warn header[7]: ignored: must be an object',
      'warn glance.actions: unknown action "gone"',
      'warn header: "vis" refreshes only while visible, and the header is always visible: it will refresh whenever the app is in front. If that source is slow or rate-limited, make it "background" with a longer interval, or leave it out of the header.',
      'warn header: "open" refreshes "open", so the header may show a stale value; consider "background".',
      'warn glance: the glance card shows "vis" before anyone opens the board; make it "background" so the numbers are current.',
    ]);
  });
});

describe('value paths and templates', () => {
  // Chinese figures use that language's texts, which load on demand.
  beforeAll(() => loadLanguage('zh-CN'));

  const value = {
    items: [
      { name: 'web', value: 3, tags: [{ t: 'a' }, { t: 'b' }] },
      { name: ' db ', value: 7, tags: [] },
    ],
    n: 5,
  };
  it.each([
    ['', value],
    ['n', 5],
    ['items[name=web].value', 3],
    ['items[ name = db ].value', 7],
    ['items[].name', ['web', ' db ']],
    ['items[].tags[]', [[{ t: 'a' }, { t: 'b' }], []]],
    ['items[1]value', 7],
    ['items[5].value', undefined],
    ['n.x', undefined],
    ['a..b', undefined],
    ['.n', undefined],
    ['n.', undefined],
    ['items[name=web', undefined],
    ['items]', undefined],
  ])('%j', (path, expected) => {
    expect(readValuePath(value, path)).toEqual(expected);
  });

  it.each([
    ['{value|pct}', 0.375, '37.5%'],
    ['{used|bytes}', { used: 1536 }, '1.5 KB'],
    ['{used|BYTES} of {total|bytes}', { used: 512, total: 3 * 1024 ** 3 }, '512 B of 3 GB'],
    ['{x}', 5, ''],
    ['{.}', 'up', 'up'],
    ['{value|percent}', 12.5, '12.5%'],
    ['{a.b|fixed2}', { a: { b: '3' } }, '3.00'],
    ['{value|int}', 1234.6, '1,235'],
    ['{value|compact}', 1234, '1.2K'],
    ['{value|pct}', 'n/a', 'n/a'],
    ['{obj}', { obj: { k: 1 } }, '{"k":1}'],
  ])('%s on %j', (template, input, expected) => {
    expect(fillBoardTemplate(template, input, 0, 'en-US')).toBe(expected);
  });

  it.each([
    [1_500, 'dur', '1.5s'],
    [30, 'dur', '0.1s'],
    [42_000, 'dur', '42s'],
    [125_000, 'dur', '2m 05s'],
    [3_720_000, 'dur', '1h 2m'],
    [123_456_789, 'compact', '1.2亿'],
    [45_600, 'compact', '4.6万'],
    [9_999, 'compact', '9,999'],
  ])('%j as %s', (input, format, expected) => {
    expect(formatBoardValue(input, format, 0, format === 'compact' ? 'zh-CN' : 'en-US')).toBe(expected);
  });

  it('gives relative times, a near future counting as now', () => {
    const now = Date.UTC(2026, 0, 2);
    expect(formatBoardValue(now - 5 * 60_000, 'ago', now, 'en-US')).toBe('5 minutes ago');
    expect(formatBoardValue(new Date(now - 3 * 86_400_000).toISOString(), 'ago', now, 'en-US')).toBe('3 days ago');
    expect(formatBoardValue(now + 30_000, 'ago', now, 'en-US')).toBe('now');
    expect(formatBoardValue('soon', 'ago', now, 'en-US')).toBe('soon');
  });
});
