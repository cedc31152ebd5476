import { FakeShell } from '../../../test/fakeShell';
import type { WebReadService } from './client';
import { readUrlWithFallbacks } from './readUrl';

const URL_ = 'https://example.com/paper';

function fetchAnswer(body: string, extra: Record<string, unknown> = {}) {
  return {
    url: URL_,
    finalUrl: URL_,
    status: 200,
    contentType: 'text/plain',
    body,
    bytes: body.length,
    truncated: false,
    isHtml: false,
    crossHostRedirect: null,
    ...extra,
  };
}

function service(answer: unknown | Error): WebReadService & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    agentSearch: async () => ({}),
    websearchFetch: async () => ({}),
    readUrl: async ({ url }) => {
      calls.push(url);
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
}

function shellWith(fetch: () => unknown, extra: Record<string, () => unknown> = {}) {
  const shell = new FakeShell();
  shell.on('web_fetch', fetch);
  for (const [name, handler] of Object.entries(extra)) shell.on(name, handler);
  return shell;
}

describe('readUrlWithFallbacks', () => {
  test('the native fetch answers first', async () => {
    shellWith(() => fetchAnswer('plain text body'));
    const reader = service(new Error('unused'));
    expect(await readUrlWithFallbacks(URL_, reader)).toMatchObject({
      ok: true,
      via: 'local',
      page: { text: 'plain text body' },
    });
    expect(reader.calls).toEqual([]);
  });

  test.each(['HTTP 404 (https://example.com/paper)', 'HTTP 410 (https://example.com/paper)'])(
    '%s ends the reading at once',
    async (failure) => {
      const shell = shellWith(
        () => {
          throw failure;
        },
        {
          web_fetch_pdf_text: () => ({ text: 'x'.repeat(500), bytes: 1 }),
          web_render_dom: () => `<p>${'x'.repeat(600)}</p>`,
        },
      );
      const reader = service({ text: 'y'.repeat(600), via: 'jina' });
      expect(await readUrlWithFallbacks(URL_, reader)).toEqual({ ok: false, via: 'local', error: failure });
      expect(reader.calls).toEqual([]);
      expect(shell.callsOf('web_fetch_pdf_text')).toHaveLength(0);
      expect(shell.callsOf('web_render_dom')).toHaveLength(0);
    },
  );

  test('HTTP 4040 is not a 404', async () => {
    shellWith(() => {
      throw 'HTTP 4040 odd';
    });
    expect(await readUrlWithFallbacks(URL_, service(new Error('down')))).toMatchObject({
      ok: false,
      via: 'none',
      error: 'HTTP 4040 odd',
    });
  });

  test.each([
    [199, 'server-jina'],
    [200, 'pdf'],
  ])('a PDF with %i characters of text is answered by %s', async (length, via) => {
    shellWith(
      () => {
        throw 'NOT_SUPPORTED: not text content (Content-Type: application/PDF)';
      },
      { web_fetch_pdf_text: () => ({ text: 'p'.repeat(length), bytes: 9_999 }) },
    );
    const outcome = await readUrlWithFallbacks(URL_, service({ text: 's'.repeat(600), via: 'jina' }));
    expect(outcome).toMatchObject({ ok: true, via });
    if (via === 'pdf') expect(outcome).toMatchObject({ page: { bytes: 9_999, title: '', text: 'p'.repeat(200) } });
  });

  test('"just a moment" is refused from the server reader and the browser', async () => {
    const shell = shellWith(() => fetchAnswer(''), {
      web_render_dom: () => `<p>Just a Moment... ${'c'.repeat(700)}</p>`,
    });
    const outcome = await readUrlWithFallbacks(
      URL_,
      service({ text: `JUST A MOMENT ${'c'.repeat(700)}`, via: 'jina' }),
    );
    expect(outcome).toEqual({ ok: false, via: 'none', error: 'no readable body' });
    expect(shell.callsOf('web_render_dom')).toHaveLength(1);
  });

  test('the browser road answers a long enough render', async () => {
    shellWith(() => fetchAnswer(''), { web_render_dom: () => `<title>R</title><p>${'r'.repeat(600)}</p>` });
    expect(await readUrlWithFallbacks(URL_, service({ text: 'short', via: 'jina' }))).toMatchObject({
      ok: true,
      via: 'browser',
      page: { title: 'R', text: 'r'.repeat(600) },
    });
  });

  test('a cross-host redirect that nothing else reads is reported with its target', async () => {
    shellWith(() => fetchAnswer('', { crossHostRedirect: 'https://login.other.org/' }), {
      web_render_dom: () => {
        throw 'no browser';
      },
    });
    expect(await readUrlWithFallbacks(URL_, service(new Error('down')))).toEqual({
      ok: false,
      via: 'none',
      error: 'redirected to another host: https://login.other.org/',
      crossHostRedirect: 'https://login.other.org/',
    });
  });

  test('a GitHub failure is the outcome and the page fetch is not tried', async () => {
    const shell = shellWith(() => {
      throw 'NOT_SUPPORTED: not text content (Content-Type: image/png)';
    });
    expect(await readUrlWithFallbacks('https://github.com/o/r/blob/main/a.png', service(new Error('x')))).toEqual({
      ok: false,
      via: 'github-raw',
      error: 'a.png is a binary file; download it with run_shell if you need it.',
    });
    expect(shell.callsOf('web_fetch')).toHaveLength(1);
  });
});
