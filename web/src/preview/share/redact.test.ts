import { looksLikeSecret, redactArgs, redactUrl } from './redact';

describe('redactArgs', () => {
  it.each([
    [['--token', 'abc'], ['--token', '<YOUR_TOKEN>'], 1],
    [['--Client-Secret', 'abc'], ['--Client-Secret', '<YOUR_CLIENT_SECRET>'], 1],
    [['--api-key', 'k', '--verbose'], ['--api-key', '<YOUR_API_KEY>', '--verbose'], 1],
    [['--db-password=hunter2'], ['--db-password=<YOUR_PASSWORD>'], 1],
    [['--github-token=x'], ['--github-token=<YOUR_TOKEN>'], 1],
    [['--auth-header=Bearer x'], ['--auth-header=<YOUR_AUTH>'], 1],
    [['--port=8080', '/home/me/data', 'server.js'], ['--port=8080', '/home/me/data', 'server.js'], 0],
    [['-y', '@scope/mcp-server@1.2.3'], ['-y', '@scope/mcp-server@1.2.3'], 0],
    [['ghp_abcdef123456'], ['<YOUR_SECRET>'], 1],
    [['sk_live_abcdef'], ['<YOUR_SECRET>'], 1],
    [['0123456789abcdef0123456789abcdef'], ['<YOUR_SECRET>'], 1],
    // A trailing flag with nothing after it has nothing to hide.
    [['--token'], ['--token'], 0],
  ])('%j → %j', (args, want, count) => {
    expect(redactArgs(args)).toEqual({ value: want, count });
  });
});

describe('looksLikeSecret', () => {
  it.each([
    ['sk-abcdef', true],
    ['sk-abc', false],
    ['xoxb-123456-abcdef', true],
    ['AKIAABCDEFGHIJKLMNOP', true],
    ['eyJhbGciOiJIUzI1NiJ9', true],
    ['a'.repeat(40), false], // no digit
    ['1'.repeat(40), false], // no letter
    ['abc123'.repeat(6), true],
    ['/usr/local/lib/abc123abc123abc123abc123abc123', false],
    ['abc123'.repeat(5).slice(0, 31), false],
  ])('%s → %s', (value, want) => {
    expect(looksLikeSecret(value)).toBe(want);
  });
});

describe('redactUrl', () => {
  it.each([
    ['https://api.example.com/mcp?apikey=abc123&page=2', 'https://api.example.com/mcp?apikey=YOUR_APIKEY&page=2', 1],
    ['https://me:pw@example.com/mcp', 'https://example.com/mcp', 1],
    [
      'https://example.com/mcp?session_id=1&sig=2&q=ok',
      'https://example.com/mcp?session_id=YOUR_SESSION_ID&sig=YOUR_SIG&q=ok',
      2,
    ],
    ['https://example.com/mcp?x=ghp_abcdef123456', 'https://example.com/mcp?x=YOUR_X', 1],
    ['https://example.com/mcp?page=2', 'https://example.com/mcp?page=2', 0],
    ['not a url://me:pw@host', 'not a url://me:pw@host', 0],
    ['weird://me:pw@host path', 'weird://host path', 1],
  ])('%s', (url, want, count) => {
    expect(redactUrl(url)).toEqual({ value: want, count });
  });
});
