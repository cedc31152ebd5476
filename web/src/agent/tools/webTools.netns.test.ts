import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import {
  FakeHttpsSites,
  makePdf,
  makeTestTls,
  missingHostNames,
  netnsUnavailableReason,
  trustTestCa,
  type TestTls,
} from '../../../test/netnsWeb';
import { appReadFoldersOf } from '../../boot/appReadScope';
import type { WebReadService } from '../../core/webread';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import { executeTool } from './dispatch';
import { UNREAD_PAGE_NOTE } from './webTools';

// The web tools against the real native commands of the test host, inside the network namespace
// of scripts/netns-run --addresses: the sites are HTTPS fakes on the namespace's "public" test
// addresses, trusted through the test CA. Started any other way the suite fails, never skips.

// The hosts file of the namespace carries these names (scripts/run-tests passes them to netns-run).
const NAMES = { 'pages.test': '11.0.0.1', 'api.github.com': '11.0.0.3', 'codeload.github.com': '11.0.0.4' };
const TOOLS = ['open_url', 'repo_clone', 'read_file', 'grep'];

/** About 31,000 characters of text in 30 sections, the last one far past what the model is shown. */
function longPage(): string {
  const sections: string[] = [];
  for (let i = 1; i <= 30; i++) {
    const words = `Paragraph ${i} talks about sample topic number ${i} in some detail. `.repeat(16);
    sections.push(`<h2>Section ${i}</h2><p>${words.trim()}${i === 30 ? ' The closing words of the page.' : ''}</p>`);
  }
  return `<html><head><title>Long page</title></head><body><main>${sections.join('\n')}</main></body></html>`;
}

const PDF_LINES = [
  'Quarterly report of the sample project, first page of the paper.',
  'Revenue grew by twelve percent over the previous quarter in all regions.',
  'Costs were held flat, mostly through a smaller build farm and fewer tools.',
  'The next quarter focuses on reading web pages and saving what was read.',
];

/** A gzipped tar archive of one top folder, made by the tar program from real files. */
function repoArchive(dir: string): Buffer {
  const top = join(dir, 'name-abc');
  mkdirSync(join(top, 'src'), { recursive: true });
  writeFileSync(join(top, 'README.md'), '# name\nA fake repository for the tests.\n');
  writeFileSync(join(top, 'src', 'main.c'), 'int main(void) {\n  return answer_needle();\n}\n');
  writeFileSync(join(top, 'src', 'util.c'), 'int answer_needle(void) { return 42; }\n');
  const archive = join(dir, 'repo.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', dir, 'name-abc']);
  return readFileSync(archive);
}

const netnsReason = netnsUnavailableReason();

describe('web tools over qv-cmd-host in a network namespace', () => {
  let scratch: string;
  let tls: TestTls;
  let sites: FakeHttpsSites;
  let host: CmdHost;
  let readerCalls: string[];

  beforeAll(async () => {
    // A suite of netns tests fails when it cannot run where it must.
    expect(netnsReason).toBeNull();
    expect(missingHostNames(NAMES), 'names missing from the hosts file').toEqual([]);
    expect(cmdHostAvailable, cmdHostSkipReason).toBe(true);
    scratch = mkdtempSync(join(tmpdir(), 'qv-web-netns-'));
    tls = makeTestTls(scratch, Object.keys(NAMES));
    sites = new FakeHttpsSites(tls);
    await sites.listen([...new Set(Object.values(NAMES))]);
    sites.on('pages.test/long', { status: 200, body: longPage(), headers: { 'Content-Type': 'text/html' } });
    sites.on('pages.test/paper.pdf', {
      status: 200,
      body: makePdf(PDF_LINES),
      headers: { 'Content-Type': 'application/pdf' },
    });
    sites.on('api.github.com/repos/owner/name', {
      status: 200,
      body: JSON.stringify({ full_name: 'owner/name', size: 12 }),
      headers: { 'Content-Type': 'application/json' },
    });
    sites.on('codeload.github.com/owner/name/tar.gz/HEAD', {
      status: 200,
      body: repoArchive(scratch),
      headers: { 'Content-Type': 'application/x-gzip' },
    });
  });
  afterAll(async () => {
    await sites?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    await trustTestCa(host, tls.caFile);
    readerCalls = [];
  });
  afterEach(async () => {
    await host.close();
  });

  /** One tool call under the read scope "workspaceAndSystem", with the app's own read folders. */
  function run(name: string, args: Record<string, unknown>) {
    const root = join(host.home, 'work');
    mkdirSync(root, { recursive: true });
    // The server-side reader is the maker's service: any call to it is recorded and fails.
    const service: WebReadService = {
      agentSearch: async () => ({ provider: 'p', results: [] }),
      websearchFetch: async () => ({ results: [] }),
      readUrl: async (args) => {
        readerCalls.push(String(args.url));
        throw new Error('reader unavailable');
      },
    };
    const kit = makeKit(new ScriptedModel([]), makeWorkspace([root], { readScope: 'workspaceAndSystem' }), {
      webService: () => service,
      appReadFolders: appReadFoldersOf(async () => host.home),
    });
    return executeTool(name, args, toolContextOf(kit, 's1', { availableTools: TOOLS }));
  }

  test('a long page is saved under ~/.quorvik/webpages and read back from its heading index', async () => {
    const opened = await run('open_url', { url: 'https://pages.test/long' });
    expect(opened.ok).toBe(true);
    const saved = /is saved to:\n(\S+)\n/.exec(opened.content)?.[1] ?? '';
    expect(saved).toMatch(
      new RegExp(`^${join(host.home, '.quorvik', 'webpages')}/page-\\d{14}-pages-test-long-[0-9a-z]{4}\\.md$`),
    );
    expect(opened.meta).toMatchObject({
      via: 'local',
      finalUrl: 'https://pages.test/long',
      savedTo: saved,
      truncated: true,
    });
    const totalChars = opened.meta?.totalChars as number;
    expect(totalChars).toBeGreaterThan(30_000);
    // The model is shown a preview; the whole text is in the saved file.
    expect(opened.content).not.toContain('closing words');
    const file = readFileSync(saved, 'utf8');
    expect(file.length).toBe(totalChars);
    expect(file.startsWith('# Long page\nSource: https://pages.test/long\n\n')).toBe(true);
    expect(file).toContain('The closing words of the page.');

    // The last heading of the index points at the last section of the file.
    const last = [...opened.content.matchAll(/^L(\d+) (.*)$/gm)].at(-1)!;
    expect(last[2]).toBe('## Section 30');
    const read = await run('read_file', { path: saved, offset: Number(last[1]), limit: 3 });
    expect(read.ok).toBe(true);
    expect(read.content).toContain('Section 30');
    expect(read.content).toContain('The closing words of the page.');
    expect(read.content).not.toContain('Section 29');
    expect(readerCalls).toEqual([]);
  });

  test('a PDF is read through the PDF road', async () => {
    const opened = await run('open_url', { url: 'https://pages.test/paper.pdf' });
    expect(opened.ok).toBe(true);
    expect(opened.meta).toMatchObject({ via: 'pdf', finalUrl: 'https://pages.test/paper.pdf' });
    for (const line of PDF_LINES) expect(opened.content).toContain(line);
    expect(readerCalls).toEqual([]);
  });

  test('a 404 stops at the first road with its hint and the unread note', async () => {
    const opened = await run('open_url', { url: 'https://pages.test/missing' });
    expect(opened.ok).toBe(false);
    expect(opened.error).toBe('HTTP 404 (https://pages.test/missing)');
    expect(opened.content).toBe(
      'HTTP 404 (https://pages.test/missing)\n\nHTTP 404: if you assembled this URL yourself, the path is probably guessed wrong (branch name, folder, renamed file). ' +
        "Open the site's index or the parent page and follow a real link instead of trying more variants. Do not guess further URLs." +
        UNREAD_PAGE_NOTE,
    );
    expect(opened.meta).toEqual({ via: 'local' });
    expect(readerCalls).toEqual([]);
    expect(sites.requestsTo('pages.test/missing').length).toBeGreaterThan(0);
  });

  test('a downloaded repository is grepped and read where the tool put it', async () => {
    const copy = join(host.home, '.quorvik', 'repos', 'github.com', 'owner', 'name');
    const cloned = await run('repo_clone', { repo: 'owner/name' });
    expect(cloned.ok).toBe(true);
    expect(cloned.content).toBe(
      `Repository owner/name is at:\n${copy}\n\nTop-level:\nsrc/\nREADME.md\n\n` +
        `README.md (first 60 lines):\n# name\nA fake repository for the tests.\n` +
        `Explore with grep(pattern, path=${JSON.stringify(copy)}) and read_file(${JSON.stringify(copy)}/<file>); do not open its files with open_url.`,
    );
    expect(cloned.meta).toEqual({ path: copy, repo: 'owner/name', ref: 'HEAD', reused: false });

    const found = await run('grep', { pattern: 'answer_needle', path: copy });
    expect(found.ok).toBe(true);
    expect(found.content).toContain('src/main.c');
    expect(found.content).toContain('src/util.c');
    const read = await run('read_file', { path: join(copy, 'src', 'util.c') });
    expect(read.ok).toBe(true);
    expect(read.content).toContain('int answer_needle(void) { return 42; }');

    // The same scope still refuses the rest of the app's folder.
    writeFileSync(join(host.home, '.quorvik', 'other.txt'), 'private');
    const refused = await run('read_file', { path: join(host.home, '.quorvik', 'other.txt') });
    expect(refused.ok).toBe(false);
    expect(refused.content).toMatch(/^OUTSIDE_WORKSPACE: /);

    const again = await run('repo_clone', { repo: 'owner/name' });
    expect(again.content).toContain('(reused the copy downloaded within the last day)');
    expect(sites.requestsTo('codeload.github.com/owner/name/tar.gz/HEAD')).toHaveLength(1);
    expect(existsSync(join(copy, 'src', 'main.c'))).toBe(true);
  });
});
