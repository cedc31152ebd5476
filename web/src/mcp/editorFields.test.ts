import {
  commandLineOf,
  fieldsOfForm,
  formOfFields,
  isAddress,
  parseEnvText,
  parseHeadersText,
  tokenizeCommandLine,
} from './editorFields';

describe('command lines', () => {
  test.each([
    ['npx -y @scope/server', ['npx', '-y', '@scope/server']],
    ['  node "/opt/my server/index.js"  --flag ', ['node', '/opt/my server/index.js', '--flag']],
    ["python -c 'print(1)'", ['python', '-c', 'print(1)']],
    ['say "unclosed quote', ['say', '"unclosed', 'quote']],
    ['a"b c"', ['a"b', 'c"']],
    ['"x"y', ['x', 'y']],
  ])('%j splits into %j', (line, tokens) => {
    expect(tokenizeCommandLine(line)).toEqual(tokens);
  });

  test('an argument with a blank comes back in double quotes and round-trips', () => {
    const line = commandLineOf('node', ['/opt/my server/index.js', '', '--x']);
    expect(line).toBe('node "/opt/my server/index.js" --x');
    expect(tokenizeCommandLine(line)).toEqual(['node', '/opt/my server/index.js', '--x']);
  });

  test.each([
    ['HTTPS://Example.com/mcp', true],
    ['  http://127.0.0.1:3000/mcp', true],
    ['npx https://x', false],
  ])('%j is an address: %s', (text, expected) => {
    expect(isAddress(text)).toBe(expected);
  });
});

describe('environment and header texts', () => {
  test('environment lines: comments, nameless and separator-less lines skipped, later wins', () => {
    expect(parseEnvText('# token\n=skip\nNOEQ\n A = 1 \nB=x=y\nA=2\n')).toEqual({ A: '2', B: 'x=y' });
  });

  test('header lines split at the first ":" or "=", whichever comes first', () => {
    expect(parseHeadersText('Authorization: Bearer a=b\nX-Key=v:w\n:novalue\n# c\nbare')).toEqual({
      Authorization: 'Bearer a=b',
      'X-Key': 'v:w',
    });
  });

  test('a form with an address keeps only url and headers; a command keeps env and folder', () => {
    const base = { envText: 'A=1', cwd: ' /w ', headersText: 'H: v' };
    expect(fieldsOfForm({ ...base, commandOrUrl: ' https://x/mcp ' })).toEqual({
      url: 'https://x/mcp',
      headers: { H: 'v' },
    });
    expect(fieldsOfForm({ ...base, commandOrUrl: 'uvx srv' })).toEqual({
      command: 'uvx',
      args: ['srv'],
      env: { A: '1' },
      cwd: '/w',
    });
    expect(formOfFields({ command: 'uvx', args: ['a b'], env: { A: '1' } })).toEqual({
      commandOrUrl: 'uvx "a b"',
      envText: 'A=1',
      cwd: '',
      headersText: '',
    });
  });
});
