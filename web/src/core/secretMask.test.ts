import { maskSecrets, REDACTED } from './secretMask';

const R = REDACTED;
const PEM = [
  '-----BEGIN OPENSSH PRIVATE KEY-----',
  'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ',
  'AAAAC3NzaC1lZDI1NTE5AAAAIG',
  '-----END OPENSSH PRIVATE KEY-----',
].join('\n');
const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';

describe('maskSecrets', () => {
  test.each([
    ['an OpenAI key', 'key sk-proj-AbCdEf0123456789_xyz here', `key ${R} here`],
    ['an OpenAI key one character short', 'sk-AbCdEf012345678', 'sk-AbCdEf012345678'],
    ['an xAI key', 'XAI=xai-0123456789abcdefXYZ', `XAI=${R}`],
    ['a GitHub fine-grained token', 'github_pat_11ABCDEFG0123456789_abcdefghij', R],
    [
      'each GitHub classic token kind',
      'ghp_0123456789abcdefAB gho_0123456789abcdefAB ghu_0123456789abcdefAB ghs_0123456789abcdefAB ghr_0123456789abcdefAB',
      [R, R, R, R, R].join(' '),
    ],
    ['a GitHub token of another kind letter', 'ghx_0123456789abcdefAB', 'ghx_0123456789abcdefAB'],
    ['Slack tokens', 'xoxb-1234567890-abcdef and xoxp-12345-67890', `${R} and ${R}`],
    ['a Google API key', 'url?key=AIzaSyA-0123456789_abcdefghijkl&x=1', `url?key=${R}&x=1`],
    ['AWS access key ids as whole words', 'AKIAIOSFODNN7EXAMPLE ASIAIOSFODNN7EXAMPLE', `${R} ${R}`],
    [
      'an AWS id inside a longer word',
      'XAKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLEX',
      'XAKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLEX',
    ],
    ['a JSON Web Token', `cookie ${JWT};`, `cookie ${R};`],
    ['a private-key block, begin to end line', `before\n${PEM}\nafter`, `before\n${R}\nafter`],
    [
      'a public key block',
      '-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----',
      '-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----',
    ],
    ['an Authorization header with a bearer credential', 'Authorization: Bearer abc.def-123', `Authorization: ${R}`],
    [
      'a Proxy-Authorization header in lower case, Basic',
      'proxy-authorization:\tbasic dXNlcjpwYXNz next',
      `proxy-authorization:\t${R} next`,
    ],
    ['a bearer credential outside a header', 'curl -H "Bearer abcdefghijkl0123==" x', `curl -H "Bearer ${R}" x`],
    ['a bearer word with a short value', 'Bearer short', 'Bearer short'],
    ['a bare assignment', 'DB_PASSWORD=hunter22 next', `DB_PASSWORD=${R} next`],
    [
      'a quoted JSON member',
      '{"client_secret": "abc def 123", "user": "ada"}',
      `{"client_secret": "${R}", "user": "ada"}`,
    ],
    ['a single-quoted value', "apiKey: 'abcdef'", `apiKey: '${R}'`],
    ['query parameters stop at "&"', 'a?access_token=abcdef123&b=2', `a?access_token=${R}&b=2`],
    ['a credential value under six characters', 'password=abc12', 'password=abc12'],
    ['an assignment to an unrelated key', 'username=ada_lovelace', 'username=ada_lovelace'],
    ['a vendor key in an assignment is masked once', 'OPENAI_API_KEY=sk-0123456789abcdefABCD', `OPENAI_API_KEY=${R}`],
  ])('%s', (_name, input, expected) => {
    const masked = maskSecrets(input);
    expect(masked.text).toBe(expected);
    expect(masked.redacted).toBe(expected !== input);
  });

  test('the header rule runs before the bearer rule, so the header keeps no scheme', () => {
    expect(maskSecrets('Authorization: Bearer abcdefghijklmnop').text).toBe(`Authorization: ${R}`);
  });

  test('a translated mask text replaces every secret', () => {
    expect(maskSecrets('token: abcdefgh, sk-0123456789abcdefABCD', '[已隐藏]')).toEqual({
      text: 'token: [已隐藏], [已隐藏]',
      redacted: true,
    });
  });

  test('a text without secrets comes back unchanged and not redacted', () => {
    const text = 'The colour in notes.txt is now blue; see https://example.com/?q=1&tokenless=yes.';
    expect(maskSecrets(text)).toEqual({ text, redacted: false });
  });
});
