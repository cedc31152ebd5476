import { FakeShell } from '../../../test/fakeShell';
import { clipPageText, readWebPage, snapshotFileName } from './clip';

const URL_ = 'https://example.com/guide/intro';

function shellSaving(path: string | null = '/home/u/.quorvik/webpages/page-x.md') {
  const shell = new FakeShell();
  shell.on('webpage_write_snapshot', () => {
    if (path === null) throw 'IO_ERROR: disk full';
    return path;
  });
  return shell;
}

const pageOf = (text: string, extra: Record<string, unknown> = {}) => ({
  url: URL_,
  finalUrl: URL_,
  title: 'Guide',
  text,
  bytes: text.length,
  contentType: 'text/html',
  isHtml: true,
  ...extra,
});

describe('clipPageText', () => {
  test('a text of exactly the limit comes back whole and nothing is saved', async () => {
    const shell = shellSaving();
    const page = await clipPageText(pageOf('a'.repeat(24_000)));
    expect(page.text).toHaveLength(24_000);
    expect(page.truncated).toBe(false);
    expect(page.savedTo).toBeUndefined();
    expect(shell.callsOf('webpage_write_snapshot')).toHaveLength(0);
  });

  test('one character more saves the page and answers a 6,000-character preview with the path', async () => {
    const shell = shellSaving();
    const page = await clipPageText(pageOf('a'.repeat(24_001)));
    const [call] = shell.callsOf('webpage_write_snapshot');
    expect(call!.args.contents).toBe(`# Guide\nSource: ${URL_}\n\n${'a'.repeat(24_001)}`);
    expect(call!.args.filename).toMatch(/^page-\d{14}-example-com-guide-intro-[0-9a-z]{4}\.md$/);
    expect(
      page.text.startsWith(`${'a'.repeat(6_000)}\n\n[Preview ends here — that was only the first 6,000 chars.`),
    ).toBe(true);
    expect(page.text).toContain(
      'The full page (24,050 chars, 4 lines) is saved to:\n/home/u/.quorvik/webpages/page-x.md\n',
    );
    expect(page.text).toContain(
      'grep(pattern, path="/home/u/.quorvik/webpages/page-x.md") — do not re-fetch the URL.]',
    );
    expect(page.text).not.toContain('10 MB');
    expect(page).toMatchObject({
      truncated: true,
      savedTo: '/home/u/.quorvik/webpages/page-x.md',
      totalChars: 24_050,
      totalLines: 4,
    });
  });

  test('a save failure keeps the first 24,000 characters and says the page is cut', async () => {
    shellSaving(null);
    const page = await clipPageText(pageOf('b'.repeat(30_000)));
    expect(page.text).toBe(
      `${'b'.repeat(24_000)}\n\n[Page truncated: the content above is incomplete. For the rest, use a more specific URL (anchor / sub-page), or download it with run_shell and read it with read_file]`,
    );
    expect(page.truncated).toBe(true);
    expect(page.savedTo).toBeUndefined();
  });

  test('a source beyond the fetch cap is flagged even when short, and noted when saved', async () => {
    shellSaving();
    expect((await clipPageText(pageOf('short', { sourceTruncated: true }))).truncated).toBe(true);
    const page = await clipPageText(pageOf('c'.repeat(25_000), { sourceTruncated: true }));
    expect(page.text).toContain(
      'is saved to:\n/home/u/.quorvik/webpages/page-x.md\nNote: the source exceeded the 10 MB fetch cap, so even the saved file is incomplete.\nRead on with',
    );
  });

  test('an HTML page lists 40 of its 41 headings with their line numbers', async () => {
    shellSaving();
    const body = Array.from({ length: 40 }, (_, i) => `## Section ${i + 1}\n\n${'w'.repeat(700)}`).join('\n\n');
    const page = await clipPageText(pageOf(body));
    const index = page.text.split('Heading index of the saved file (L<n> = line number for read_file offset):\n')[1]!;
    const lines = index.split('\n');
    expect(lines[0]).toBe('L1 # Guide');
    expect(lines[1]).toBe('L4 ## Section 1');
    expect(lines[2]).toBe('L8 ## Section 2');
    expect(lines).toHaveLength(41);
    expect(lines[39]).toBe('L156 ## Section 39');
    expect(lines[40]).toBe('… (more headings below; grep the file for the rest)');
  });

  test('a plain-text page gets no heading index', async () => {
    shellSaving();
    const page = await clipPageText(pageOf(`# Title\n\n${'p'.repeat(25_000)}`, { isHtml: false }));
    expect(page.text).not.toContain('Heading index');
  });

  test('the file name carries the local time, the slug and four base-36 characters', () => {
    const name = snapshotFileName('https://www.example.com/a/b?c=1', new Date(2026, 0, 2, 3, 4, 5), () => 0.5);
    expect(name).toBe('page-20260102030405-www-example-com-a-b-iiii.md');
    expect(snapshotFileName('data:,', new Date(2026, 0, 2, 3, 4, 5), () => 0)).toBe('page-20260102030405-0000.md');
  });
});

describe('readWebPage', () => {
  const answer = (extra: Record<string, unknown>) => ({
    url: URL_,
    finalUrl: URL_,
    status: 200,
    contentType: 'text/html',
    body: '',
    bytes: 0,
    truncated: false,
    isHtml: true,
    crossHostRedirect: null,
    ...extra,
  });

  test('converts HTML against the final address', async () => {
    new FakeShell().on('web_fetch', () =>
      answer({ finalUrl: 'https://example.com/moved/', body: '<title>T</title><p><a href="x">X</a></p>', bytes: 44 }),
    );
    const page = await readWebPage(URL_);
    expect(page).toMatchObject({ title: 'T', text: '[X](https://example.com/moved/x)', bytes: 44, shell: false });
  });

  test('a cross-host redirect answers no text and the target', async () => {
    new FakeShell().on('web_fetch', () => answer({ crossHostRedirect: 'https://elsewhere.org/' }));
    expect(await readWebPage(URL_)).toEqual({
      url: URL_,
      finalUrl: URL_,
      title: '',
      text: '',
      bytes: 0,
      truncated: false,
      contentType: 'text/html',
      crossHostRedirect: 'https://elsewhere.org/',
    });
  });

  test('an application shell is marked', async () => {
    const body = `<div id="__nuxt">${'<span></span>'.repeat(4_000)}</div><p>Loading</p>`;
    new FakeShell().on('web_fetch', () => answer({ body, bytes: body.length }));
    expect((await readWebPage(URL_)).shell).toBe(true);
  });

  test('on the web build the page fetch is refused', async () => {
    await expect(readWebPage(URL_)).rejects.toThrow('Web fetching is only available on desktop');
  });
});
