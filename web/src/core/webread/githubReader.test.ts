import { FakeShell } from '../../../test/fakeShell';
import { readGithubUrl } from './githubReader';
import { parseGithubUrl } from './githubUrl';

describe('parseGithubUrl', () => {
  test.each([
    [
      'https://raw.githubusercontent.com/o/r/refs/heads/main/a/b.md',
      { kind: 'raw', owner: 'o', repo: 'r', refPath: ['main', 'a', 'b.md'] },
    ],
    ['https://api.github.com/repos/o/r?x=1', { kind: 'api', path: '/repos/o/r?x=1' }],
    ['https://github.com/search?q=foo&type=code', { kind: 'search', params: { q: 'foo', type: 'code' } }],
    ['https://github.com/someone', { kind: 'user', owner: 'someone' }],
    ['https://www.github.com/o/r.git', { kind: 'repo', owner: 'o', repo: 'r' }],
    [
      'https://github.com/o/r/blob/feature/x/src/a%20b.ts',
      { kind: 'blob', owner: 'o', repo: 'r', refPath: ['feature', 'x', 'src', 'a b.ts'] },
    ],
    ['https://github.com/o/r/raw/main/a', { kind: 'blob', owner: 'o', repo: 'r', refPath: ['main', 'a'] }],
    ['https://github.com/o/r/tree/main', { kind: 'tree', owner: 'o', repo: 'r', refPath: ['main'] }],
    ['https://github.com/o/r/issues/12', { kind: 'issue', owner: 'o', repo: 'r', number: 12, sub: '' }],
    ['https://github.com/o/r/pull/7/files', { kind: 'pull', owner: 'o', repo: 'r', number: 7, sub: 'files' }],
    [
      'https://github.com/o/r/pulls?q=is%3Aopen',
      { kind: 'issueList', owner: 'o', repo: 'r', section: 'pulls', q: 'is:open' },
    ],
    ['https://github.com/o/r/commit/abc123.patch', { kind: 'commit', owner: 'o', repo: 'r', sha: 'abc123' }],
    [
      'https://github.com/o/r/compare/main...feature/x.diff',
      { kind: 'compare', owner: 'o', repo: 'r', range: 'main...feature/x' },
    ],
    ['https://github.com/o/r/releases/tag/v1/rc', { kind: 'releases', owner: 'o', repo: 'r', tag: 'v1/rc' }],
  ])('%s', (url, target) => {
    expect(parseGithubUrl(url)).toEqual(target);
  });

  test.each([
    'https://github.com/',
    'https://github.com/settings/profile',
    'https://github.com/orgs/acme',
    'https://github.com/marketplace',
    'https://github.com/o/r/wiki',
    'https://github.com/o/r/blob/main',
    'https://raw.githubusercontent.com/o/r/main',
    'https://gitlab.com/o/r',
    'not a url',
  ])('%s is not recognised', (url) => {
    expect(parseGithubUrl(url)).toBeUndefined();
  });
});

type Reply = string | { status?: number; body: string } | Error;

/** GitHub as the native commands see it: pages by address, API answers by path. */
function fakeGithub(pages: Record<string, Reply>, api: Record<string, { status: number; body: unknown }> = {}) {
  const shell = new FakeShell();
  shell.on('web_fetch', (args) => {
    const url = String(args.url);
    const reply = pages[url];
    if (reply === undefined) throw `HTTP 404 (${url})`;
    if (reply instanceof Error) throw reply.message;
    const { status = 200, body } = typeof reply === 'string' ? { body: reply } : reply;
    return {
      url,
      finalUrl: url,
      status,
      contentType: 'text/html',
      body,
      bytes: body.length,
      truncated: false,
      isHtml: true,
      crossHostRedirect: null,
    };
  });
  shell.on('github_api_get', (args) => {
    const path = String(args.path);
    const reply = api[path] ?? { status: 404, body: { message: 'Not Found' } };
    return {
      status: reply.status,
      body: typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body),
      authenticated: false,
    };
  });
  shell.on('web_fetch_bytes', (args) => {
    throw `HTTP 404 (${String(args.url)})`;
  });
  return shell;
}

const embedded = (payload: unknown) =>
  `<html><body><script type="application/json" data-target="react-app.embeddedData">${JSON.stringify({ payload })}</script></body></html>`;

describe('readGithubUrl', () => {
  test('answers nothing on the web build and for unknown pages', async () => {
    expect(await readGithubUrl('https://github.com/o/r')).toBeUndefined();
    fakeGithub({});
    expect(await readGithubUrl('https://github.com/settings')).toBeUndefined();
  });

  test('a blob on a branch with a slash is found by splitting the ref', async () => {
    const shell = fakeGithub({ 'https://raw.githubusercontent.com/o/r/feature%2Fx/src/a.ts': 'one\ntwo\n' });
    const answer = await readGithubUrl('https://github.com/o/r/blob/feature/x/src/a.ts');
    expect(answer).toEqual({
      ok: true,
      title: 'o/r · src/a.ts',
      text: '# o/r · src/a.ts @ feature/x (2 lines)\n\none\ntwo\n',
      finalUrl: 'https://raw.githubusercontent.com/o/r/feature%2Fx/src/a.ts',
      via: 'github-raw',
    });
    expect(shell.callsOf('web_fetch').map((c) => c.args.url)).toEqual([
      'https://raw.githubusercontent.com/o/r/feature/x/src/a.ts',
      'https://raw.githubusercontent.com/o/r/feature%2Fx/src/a.ts',
    ]);
  });

  test('a binary file ends at once without reading the page', async () => {
    const shell = fakeGithub({
      'https://raw.githubusercontent.com/o/r/main/logo.png': new Error(
        'NOT_SUPPORTED: not text content (Content-Type: image/png)',
      ),
    });
    const answer = await readGithubUrl('https://github.com/o/r/blob/main/logo.png');
    expect(answer).toMatchObject({
      ok: false,
      via: 'github-raw',
      error: 'logo.png is a binary file; download it with run_shell if you need it.',
    });
    expect(shell.callsOf('web_fetch')).toHaveLength(1);
  });

  test('a mistyped path lists five existing paths, same file names first', async () => {
    const files = [
      'src/utils/helper.ts',
      'lib/helpr.ts',
      'src/utils/index.ts',
      'docs/HELPR.ts',
      'README.md',
      'src/util/helpers.ts',
      'test/x.ts',
    ];
    fakeGithub(
      {},
      {
        '/repos/o/r/git/trees/main?recursive=1': {
          status: 200,
          body: { tree: files.map((path) => ({ path, type: 'blob' })) },
        },
      },
    );
    const answer = await readGithubUrl('https://github.com/o/r/blob/main/src/utils/helpr.ts');
    expect(answer).toMatchObject({ ok: false, via: 'github-404' });
    expect(answer && !answer.ok && answer.error).toBe(
      'HTTP 404: src/utils/helpr.ts does not exist in o/r@main. Closest existing paths (@main) — pick one of these instead of guessing:\n' +
        '- https://github.com/o/r/blob/main/docs/HELPR.ts\n' +
        '- https://github.com/o/r/blob/main/lib/helpr.ts\n' +
        '- https://github.com/o/r/blob/main/src/utils/helper.ts\n' +
        '- https://github.com/o/r/blob/main/src/util/helpers.ts\n' +
        '- https://github.com/o/r/blob/main/src/utils/index.ts',
    );
  });

  test('a missing branch names the default one and lists it instead', async () => {
    fakeGithub(
      {},
      {
        '/repos/o/r': { status: 200, body: { default_branch: 'main' } },
        '/repos/o/r/git/trees/main?recursive=1': { status: 200, body: { tree: [{ path: 'a.md', type: 'blob' }] } },
      },
    );
    const answer = await readGithubUrl('https://github.com/o/r/tree/master/docs');
    expect(answer && !answer.ok && answer.error).toBe(
      'HTTP 404: docs does not exist in o/r@master. Branch "master" does not exist; the default branch is "main". ' +
        'Closest existing paths (@main) — pick one of these instead of guessing:\n- https://github.com/o/r/blob/main/a.md',
    );
  });

  test('a repository page lists its top level with the README and the API facts', async () => {
    fakeGithub(
      {
        'https://github.com/o/r': embedded({
          codeViewRepoRoute: {
            refInfo: { name: 'main' },
            path: '',
            tree: {
              items: [
                { name: 'b.txt', contentType: 'file' },
                { name: 'src', contentType: 'directory' },
                { name: 'README.md', contentType: 'file' },
              ],
            },
            sidebarAbout: { description: 'A tool', topics: ['cli', 'rust'] },
          },
        }),
        'https://raw.githubusercontent.com/o/r/main/README.md': '# R\nhello',
      },
      {
        '/repos/o/r': {
          status: 200,
          body: {
            stargazers_count: 5,
            forks_count: 1,
            open_issues_count: 2,
            language: 'Rust',
            license: null,
            pushed_at: '2026-01-02T03:04:05Z',
            archived: true,
          },
        },
      },
    );
    const answer = await readGithubUrl('https://github.com/o/r');
    expect(answer).toMatchObject({ ok: true, title: 'o/r', via: 'github-embedded+api' });
    expect(answer?.text).toBe(
      '# o/r\nA tool\nTopics: cli, rust\nDefault branch: main\n' +
        'Stars: 5 · Forks: 1 · Open issues: 2 · Language: Rust · License: - · Last push: 2026-01-02 · ARCHIVED\n\n' +
        '## Top-level files\nsrc/\nb.txt\nREADME.md\n\n' +
        'Open a file as https://github.com/o/r/blob/main/<name>. To explore the whole codebase, use repo_clone.\n\n' +
        '## README.md\n\n# R\nhello',
    );
  });

  test('an issue with comments is read through the API', async () => {
    fakeGithub(
      {},
      {
        '/repos/o/r/issues/3': {
          status: 200,
          body: {
            title: 'Crash',
            state: 'closed',
            state_reason: 'completed',
            user: { login: 'ann' },
            created_at: '2026-02-01T00:00:00Z',
            labels: [{ name: 'bug' }],
            comments: 1,
            body: 'It crashes.',
          },
        },
        '/repos/o/r/issues/3/comments?per_page=50': {
          status: 200,
          body: [{ user: { login: 'bob' }, created_at: '2026-02-02T00:00:00Z', body: 'Fixed.' }],
        },
      },
    );
    expect(await readGithubUrl('https://github.com/o/r/issues/3')).toEqual({
      ok: true,
      title: 'Crash · o/r#3',
      text: '# Crash (#3, closed/completed)\no/r · by ann · 2026-02-01 · labels: bug · 1 comments\n\nIt crashes.\n---\n**bob** · 2026-02-02\n\nFixed.',
      finalUrl: 'https://github.com/o/r/issues/3',
      via: 'github-api',
    });
  });

  test('when the API refuses, the comment cells of the page are read', async () => {
    fakeGithub(
      {
        'https://github.com/o/r/issues/4':
          '<table><tr><td class="d-block comment-body markdown-body"><p>First</p></td></tr>' +
          '<tr><td class="d-block comment-body"><p>Second <code>x</code></p></td></tr><tr><td class="other">no</td></tr></table>',
      },
      { '/repos/o/r/issues/4': { status: 403, body: 'rate limited' } },
    );
    expect(await readGithubUrl('https://github.com/o/r/issues/4')).toMatchObject({
      ok: true,
      text: 'First\n\n---\n\nSecond `x`',
      via: 'github-html',
    });
  });

  test.each([
    [
      'repositories',
      'https://github.com/search?q=tui',
      '/search/repositories?q=tui&per_page=15',
      {
        total_count: 1,
        items: [
          {
            full_name: 'a/b',
            stargazers_count: 3,
            language: null,
            pushed_at: '2026-01-01',
            description: 'x',
            html_url: 'https://github.com/a/b',
          },
        ],
      },
      '- a/b ★3 · - · pushed 2026-01-01 — x\n  https://github.com/a/b',
    ],
    [
      'issues',
      'https://github.com/search?q=leak&type=Issues',
      '/search/issues?q=leak%20is%3Aissue&per_page=15',
      {
        total_count: 9,
        items: [
          {
            state: 'open',
            title: 'Leak',
            repository_url: 'https://api.github.com/repos/a/b',
            number: 2,
            comments: 0,
            updated_at: '2026-03-03',
            html_url: 'https://github.com/a/b/issues/2',
          },
        ],
      },
      '- [open] Leak (a/b#2) · 0 comments · 2026-03-03\n  https://github.com/a/b/issues/2',
    ],
    [
      'code',
      'https://github.com/search?q=fn+main&type=code',
      '/search/code?q=fn%20main&per_page=15',
      {
        total_count: 1,
        items: [
          {
            repository: { full_name: 'a/b' },
            path: 'src/m.rs',
            html_url: 'https://github.com/a/b/blob/m/src/m.rs',
            text_matches: [{ fragment: ' fn main() ' }, { fragment: 'x' }],
          },
        ],
      },
      '- a/b · src/m.rs\n  https://github.com/a/b/blob/m/src/m.rs\n    fn main()\n    …\n    x',
    ],
    [
      'commits',
      'https://github.com/search?q=fix&type=commits',
      '/search/commits?q=fix&per_page=15',
      {
        total_count: 1,
        items: [
          {
            repository: { full_name: 'a/b' },
            sha: '0123456789',
            commit: { author: { date: '2026-04-04T1' }, message: 'Fix it\n\nbody' },
            html_url: 'https://github.com/a/b/commit/0123456789',
          },
        ],
      },
      '- a/b 01234567 · 2026-04-04 — Fix it\n  https://github.com/a/b/commit/0123456789',
    ],
    [
      'users',
      'https://github.com/search?q=ann&type=users',
      '/search/users?q=ann&per_page=15',
      { total_count: 1, items: [{ login: 'ann', html_url: 'https://github.com/ann' }] },
      '- ann — https://github.com/ann',
    ],
  ])('search of %s', async (type, url, path, body, line) => {
    const shell = fakeGithub({}, { [path]: { status: 200, body } });
    const answer = await readGithubUrl(url);
    expect(answer).toMatchObject({ ok: true, via: 'github-search' });
    expect(answer?.text.split('\n\n')[0]).toMatch(new RegExp(`^# GitHub ${type} search: `));
    expect(answer?.text.endsWith(line)).toBe(true);
    const call = shell.callsOf('github_api_get')[0]!;
    expect(call.args.accept).toBe(type === 'code' ? 'application/vnd.github.text-match+json' : undefined);
  });

  test('code search without a login answers the login hint', async () => {
    fakeGithub({}, { '/search/code?q=x&per_page=15': { status: 401, body: 'Requires authentication' } });
    const answer = await readGithubUrl('https://github.com/search?q=x&type=code');
    expect(answer && !answer.ok && answer.error).toMatch(
      /^GitHub code search requires a GitHub login\. Tell the user it needs `gh auth login`/,
    );
  });

  test('a pull request list is a search in that repository', async () => {
    const shell = fakeGithub({}, {});
    await readGithubUrl('https://github.com/o/r/pulls?q=is%3Apr+is%3Aopen+author%3Aann');
    expect(shell.callsOf('github_api_get')[0]!.args.path).toBe(
      `/search/issues?q=${encodeURIComponent('repo:o/r is:pr is:open author:ann')}&per_page=15`,
    );
  });
});
