import { boardEnv, buildBoardCommand, displayBoardCommand, parseSourceOutput, quoteShellArg, toneOf } from './command';

describe('board commands', () => {
  it.each([
    ['plain', 'posix', 'plain'],
    ['a/b-c.d:e,f=g+h@i%', 'posix', 'a/b-c.d:e,f=g+h@i%'],
    ['', 'posix', "''"],
    ['two words', 'posix', "'two words'"],
    ["it's; rm -rf /", 'posix', "'it'\\''s; rm -rf /'"],
    ['$(id)', 'posix', "'$(id)'"],
    ["it's", 'powershell', "'it''s'"],
  ] as const)('quotes %j for %s', (value, flavor, expected) => {
    expect(quoteShellArg(value, flavor)).toBe(expected);
  });

  const options = { boardDir: '/w/my repo/.quorvik/skills/ops', root: '/w/my repo' };
  it.each([
    [
      { line: '{board}/check.sh --root {root} {env}' },
      {},
      "'/w/my repo/.quorvik/skills/ops'/check.sh --root '/w/my repo' {env}",
    ],
    [
      { argv: ['{board}/deploy.sh', '{env}', '--flag'] },
      { env: "prod'; reboot" },
      "'/w/my repo/.quorvik/skills/ops/deploy.sh' 'prod'\\''; reboot' --flag",
    ],
    [{ argv: ['ls', '{root}'] }, {}, "ls '/w/my repo'"],
  ])('builds %j', (command, params, expected) => {
    expect(buildBoardCommand(command, { ...options, params })).toBe(expected);
  });

  it('refuses a missing value and a placeholder inside an argument', () => {
    expect(() => buildBoardCommand({ argv: ['x', '{env}'] }, options)).toThrow('parameter "env" has no value');
    expect(() => buildBoardCommand({ argv: ['x', '--env={env}'] }, { ...options, params: { env: 'a' } })).toThrow(
      'placeholder {env} must be a whole argument',
    );
    expect(buildBoardCommand({ argv: ['x'] }, { ...options, flavor: 'powershell' })).toBe("& 'x'");
  });

  it('names the environment and shows commands for dialogs', () => {
    expect(boardEnv('/b', '/r', { 'dry-run': '1', env: 'prod' })).toEqual({
      QV_BOARD_DIR: '/b',
      QV_BOARD_ROOT: '/r',
      QV_PARAM_DRY_RUN: '1',
      QV_PARAM_ENV: 'prod',
    });
    expect(displayBoardCommand({ argv: ['deploy.sh', '{env}', 'a b', '{other}'] }, { env: 'my env' })).toBe(
      `deploy.sh 'my env' "a b" {other}`,
    );
    expect(displayBoardCommand({ line: 'make {x}' })).toBe('make {x}');
  });

  it.each([
    ['', { value: null }],
    ['  \n', { value: null }],
    ['hello  \n', { value: 'hello' }],
    ['[1,2]', { value: [1, 2] }],
    ['{"data": [1,2], "note": "x"}', { value: { data: [1, 2], note: 'x' } }],
    ['{"data": 5, "tone": "degraded"}', { value: 5, tone: 'warn' }],
    ['{"data": 5, "tone": "宕机"}', { value: 5, tone: 'bad' }],
    ['{"data": 5, "tone": "whatever"}', { value: 5, tone: 'ok' }],
    [JSON.stringify({ data: 1, summary: 'x'.repeat(300) }), { value: 1, summary: 'x'.repeat(200) }],
  ])('reads output %j', (text, expected) => {
    expect(parseSourceOutput(text)).toEqual(expected);
  });

  it('maps tone words', () => {
    expect(['ok', ' WARNING ', 'offline', 'running', '', undefined].map(toneOf)).toEqual([
      'ok',
      'warn',
      'bad',
      'ok',
      'ok',
      'ok',
    ]);
  });
});
