import { FakeShell } from '../../../test/fakeShell';
import type { WebReadService } from '../../core/webread';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import { executeTool } from './dispatch';
import { UNREAD_PAGE_NOTE } from './webTools';

const TOOLS = ['search_web', 'open_url', 'repo_clone'];

function serviceOf(parts: Partial<WebReadService> = {}): WebReadService {
  return {
    agentSearch: async () => ({ provider: 'p', results: [] }),
    websearchFetch: async () => ({ results: [] }),
    readUrl: async () => {
      throw new Error('reader down');
    },
    ...parts,
  };
}

function run(name: string, args: Record<string, unknown>, service = serviceOf()) {
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/w']), {
    webService: () => service,
    webSearchEngine: () => 'google',
  });
  return executeTool(name, args, toolContextOf(kit, 's1', { availableTools: TOOLS }));
}

function page(url: string, body: string, extra: Record<string, unknown> = {}) {
  return {
    url,
    finalUrl: url,
    status: 200,
    contentType: 'text/html',
    body,
    bytes: body.length,
    truncated: false,
    isHtml: true,
    crossHostRedirect: null,
    ...extra,
  };
}

/** The native page fetch: one answer or failure for every address. */
function nativeFetch(answer: (url: string) => unknown) {
  const shell = new FakeShell();
  shell.on('web_fetch', (args) => answer(String(args.url)));
  shell.on('web_render_dom', () => {
    throw 'no browser';
  });
  shell.on('github_api_get', () => ({ status: 404, body: '{}', authenticated: false }));
  shell.on('web_fetch_bytes', () => {
    throw 'HTTP 404';
  });
  return shell;
}

describe('open_url', () => {
  test('a page is answered with its title, source, meta and a read source', async () => {
    nativeFetch((url) => page(url, '<title>Doc</title><p>Body text</p>'));
    const result = await run('open_url', { url: ' https://example.com/a ' });
    expect(result).toEqual({
      ok: true,
      content: '# Doc\n\nSource: https://example.com/a\n\nBody text',
      meta: { finalUrl: 'https://example.com/a', bytes: 34, contentType: 'text/html', via: 'local' },
      sources: [{ index: 1, title: 'Doc', url: 'https://example.com/a', read: true }],
    });
  });

  test('a search-engine results page is refused before any fetch; another path of that host is read', async () => {
    const shell = nativeFetch((url) => page(url, '<p>home</p>'));
    for (const url of [
      'https://www.google.de/search?q=x',
      'https://search.yahoo.com/search?p=x',
      'https://duckduckgo.com/?q=x',
    ]) {
      const result = await run('open_url', { url });
      expect(result).toMatchObject({ ok: false, error: 'search_results_page' });
      expect(result.content).toBe(
        `${url} is a search-engine results page; open_url is not a search engine. Use search_web with the query instead, then open_url the result links you want to read.`,
      );
    }
    expect(shell.callsOf('web_fetch')).toHaveLength(0);
    expect(await run('open_url', { url: 'https://www.google.de/maps' })).toMatchObject({ ok: true });
  });

  test('an empty address fails', async () => {
    expect(await run('open_url', { url: '  ' })).toEqual({ ok: false, content: 'url is empty', error: 'empty' });
  });

  test('a cross-host redirect is reported, not followed', async () => {
    nativeFetch((url) => page(url, '', { crossHostRedirect: 'https://other.org/x' }));
    const message =
      'https://example.com/a redirected to another host: https://other.org/x. For safety it was not followed automatically; call open_url again with the new address if you need it.';
    expect(await run('open_url', { url: 'https://example.com/a' })).toEqual({
      ok: false,
      content: message + UNREAD_PAGE_NOTE,
      error: message,
      meta: { redirectTo: 'https://other.org/x', via: 'none' },
    });
  });

  test('a page without readable text says so', async () => {
    nativeFetch((url) => page(url, '<div></div>'));
    const result = await run('open_url', { url: 'https://example.com/a' });
    expect(result.error).toBe('https://example.com/a opened successfully but has no readable body (no readable body).');
    expect(result.content.endsWith(UNREAD_PAGE_NOTE)).toBe(true);
  });

  test.each([
    ['401', 'https://example.com/a', 'HTTP 401: the site refuses automated fetches'],
    ['403', 'https://example.com/a', 'HTTP 403: the site refuses automated fetches'],
    ['429', 'https://example.com/a', 'Do not retry this page with URL variations'],
    ['404', 'https://example.com/a', "Open the site's index or the parent page"],
    ['404', 'https://raw.githubusercontent.com/o/r', 'Open the repository or the directory page on GitHub'],
    ['500', 'https://example.com/a', null],
  ])('HTTP %s on %s gets its hint', async (status, url, hint) => {
    nativeFetch(() => {
      throw `HTTP ${status} (${url})`;
    });
    const result = await run('open_url', { url });
    expect(result.error).toBe(`HTTP ${status} (${url})`);
    expect(result.content.startsWith(`HTTP ${status} (${url})`)).toBe(true);
    expect(result.content.endsWith(UNREAD_PAGE_NOTE)).toBe(true);
    if (hint) expect(result.content).toContain(hint);
    else expect(result.content).toBe(`HTTP ${status} (${url})${UNREAD_PAGE_NOTE}`);
    if (status === '404') expect(result.content).toContain('Do not guess further URLs.');
  });

  test('binary content gets the download hint', async () => {
    nativeFetch(() => {
      throw 'NOT_SUPPORTED: not text content (Content-Type: application/zip)';
    });
    const result = await run('open_url', { url: 'https://example.com/a.zip' });
    expect(result.content).toContain('This is a binary (e.g. PDF). Download it with run_shell');
  });

  test('a failure on a GitHub road carries no hint, only the note', async () => {
    nativeFetch((url) => {
      throw `HTTP 404 (${url})`;
    });
    const result = await run('open_url', { url: 'https://github.com/o/r/blob/main/a.png' });
    expect(result.error).toMatch(/^HTTP 404: a\.png does not exist in o\/r@main\. /);
    expect(result).toMatchObject({ ok: false, meta: { via: 'github-404' } });
    expect(result.content).toBe(result.error + UNREAD_PAGE_NOTE);
  });
});

describe('search_web', () => {
  test('answers the sources as JSON with excerpts, the summary apart, and the credits billed', async () => {
    nativeFetch((url) => page(url, `<p>${'Rust async runtime comparison and benchmarks. '.repeat(20)}</p>`));
    const searches: unknown[] = [];
    const service = serviceOf({
      agentSearch: async (body) => {
        searches.push(body);
        return {
          provider: 'g',
          answer: 'Tokio is popular.',
          credits: 3,
          results: [
            { url: 'https://a.org/', title: 'A', snippet: 'sa' },
            { url: 'https://www.bing.com/search?q=rust', title: 'Bing', snippet: 'x' },
          ],
        };
      },
    });
    const result = await run('search_web', { query: ' rust async ' }, service);
    expect(searches).toEqual([{ query: 'rust async', engine: 'google' }]);
    const body = JSON.parse(result.content);
    expect(Object.keys(body)).toEqual(['query', 'search_engine_summary_unverified', 'results', 'note']);
    expect(body.search_engine_summary_unverified).toBe('Tokio is popular.');
    expect(body.results).toHaveLength(1);
    expect(body.results[0]).toMatchObject({ index: 1, title: 'A', url: 'https://a.org/', snippet: 'sa' });
    expect(body.results[0].excerpt).toContain('Rust async runtime');
    expect(result.sources).toEqual([{ index: 1, title: 'A', url: 'https://a.org/', snippet: 'sa' }]);
    expect(result.meta).toEqual({ provider: 'g', excerpts: 1 });
    expect(result.billed).toEqual({ tool: 'search_web', model: 'google-search', credits: 3 });
  });

  test('without excerpts or credits there is no note and nothing billed', async () => {
    const result = await run(
      'search_web',
      { query: 'x' },
      serviceOf({ agentSearch: async () => ({ results: [{ url: 'https://a.org/' }] }) }),
    );
    expect(JSON.parse(result.content)).toEqual({
      query: 'x',
      results: [{ index: 1, title: 'https://a.org/', url: 'https://a.org/', snippet: '' }],
    });
    expect(result.billed).toBeUndefined();
  });

  test('an empty query fails', async () => {
    expect(await run('search_web', { query: ' ' })).toEqual({ ok: false, content: 'query is empty', error: 'empty' });
  });
});

describe('repo_clone', () => {
  const copy = {
    repo: 'o/r',
    gitRef: 'HEAD',
    path: '/home/u/.quorvik/repos/o__r@HEAD',
    reused: false,
    topLevel: ['src/', 'README.md'],
    readmeName: 'README.md',
    readmeHead: '# R\nhello',
  };

  test('the default branch omits the ref; the README head follows the top level', async () => {
    const shell = new FakeShell().on('repo_download', () => copy);
    const result = await run('repo_clone', { repo: ' o/r ', ref: '  ' });
    expect(shell.callsOf('repo_download')[0]!.args).toEqual({ repo: 'o/r' });
    expect(result).toEqual({
      ok: true,
      content:
        'Repository o/r is at:\n/home/u/.quorvik/repos/o__r@HEAD\n\nTop-level:\nsrc/\nREADME.md\n\nREADME.md (first 60 lines):\n# R\nhello\n' +
        'Explore with grep(pattern, path="/home/u/.quorvik/repos/o__r@HEAD") and read_file("/home/u/.quorvik/repos/o__r@HEAD"/<file>); do not open its files with open_url.',
      meta: { path: copy.path, repo: 'o/r', ref: 'HEAD', reused: false },
    });
  });

  test('a ref is passed and named, and a reused copy says so', async () => {
    const shell = new FakeShell().on('repo_download', () => ({
      ...copy,
      gitRef: 'v2',
      reused: true,
      readmeName: null,
      readmeHead: null,
    }));
    const result = await run('repo_clone', { repo: 'o/r', ref: ' v2 ' });
    expect(shell.callsOf('repo_download')[0]!.args).toEqual({ repo: 'o/r', gitRef: 'v2' });
    expect(
      result.content.startsWith(
        'Repository o/r @ v2 is at:\n/home/u/.quorvik/repos/o__r@HEAD\n(reused the copy downloaded within the last day)\n\nTop-level:\nsrc/\nREADME.md\nExplore',
      ),
    ).toBe(true);
  });

  test('failures name the repository', async () => {
    new FakeShell().on('repo_download', () => {
      throw 'NOT_FOUND: repository not found';
    });
    expect(await run('repo_clone', { repo: 'o/x' })).toEqual({
      ok: false,
      content: 'Could not download o/x: NOT_FOUND: repository not found',
      error: 'NOT_FOUND: repository not found',
    });
    expect(await run('repo_clone', { repo: '' })).toEqual({ ok: false, content: 'repo is empty', error: 'empty' });
  });

  test('on the web build downloading is refused', async () => {
    expect((await run('repo_clone', { repo: 'o/r' })).error).toBe(
      'Downloading repositories is only available on desktop',
    );
  });
});
