import { FakeShell } from '../../../test/fakeShell';
import type { WebReadService } from './client';
import { pageExcerpt, searchWeb, unwrapRedirectLinks } from './search';

class ServiceError extends Error {
  constructor(
    readonly code: number,
    readonly httpStatus: number,
  ) {
    super(`service error ${code}`);
  }
}

function service(
  search: () => unknown,
  fallback: () => unknown = () => ({}),
): WebReadService & { fallbacks: unknown[] } {
  const fallbacks: unknown[] = [];
  return {
    fallbacks,
    agentSearch: async () => search(),
    websearchFetch: async (body) => {
      fallbacks.push(body);
      return fallback();
    },
    readUrl: async () => ({}),
  };
}

const results = (urls: string[]) => urls.map((url, i) => ({ url, title: `T${i}`, snippet: `s${i}` }));

describe('searchWeb', () => {
  test.each([
    ['HTTP 404', new ServiceError(-1, 404)],
    ['code -3', new ServiceError(-3, 200)],
  ])('%s falls back to the plain web search without its summary', async (_name, error) => {
    const client = service(
      () => {
        throw error;
      },
      () => ({ provider: 'p', answer: 'summary', results: results(['https://a.org/']) }),
    );
    const outcome = await searchWeb('q', client);
    expect(client.fallbacks).toEqual([{ query: 'q', queries: ['q'] }]);
    expect(outcome).toEqual({ provider: 'p', hits: [{ title: 'T0', url: 'https://a.org/', snippet: 's0' }] });
  });

  test('other service failures reach the caller', async () => {
    const client = service(() => {
      throw new ServiceError(-14, 200);
    });
    await expect(searchWeb('q', client)).rejects.toThrow('service error -14');
  });

  test('search-result pages are dropped before ten hits are kept', async () => {
    const urls = [
      'https://www.google.co.uk/search?q=x',
      'https://cn.bing.com/search?q=x',
      'https://duckduckgo.com/html/?q=x',
      'https://www.baidu.com/s?wd=x',
      'https://yandex.ru/search/?text=x',
      ...Array.from({ length: 12 }, (_, i) => `https://site${i}.org/`),
    ];
    const outcome = await searchWeb(
      'q',
      service(() => ({ provider: 'p', answer: 'A', credits: 2, results: results(urls) })),
    );
    expect(outcome.hits.map((h) => h.url)).toEqual(Array.from({ length: 10 }, (_, i) => `https://site${i}.org/`));
    expect(outcome).toMatchObject({ summary: 'A', credits: 2 });
  });

  test('the first three pages race six seconds for an excerpt', async () => {
    vi.useFakeTimers();
    try {
      const long = (word: string) =>
        `${`${word} paragraph about the topic at hand, long enough. `.repeat(3)}\n\n`.repeat(5);
      new FakeShell().on('web_fetch', (args) => {
        const url = String(args.url);
        const body = url.includes('slow') ? long('slow') : long('fast');
        const answer = {
          url,
          finalUrl: url,
          status: 200,
          contentType: 'text/plain',
          body,
          bytes: body.length,
          truncated: false,
          isHtml: false,
          crossHostRedirect: null,
        };
        return url.includes('slow') ? new Promise((resolve) => setTimeout(() => resolve(answer), 6_500)) : answer;
      });
      const pending = searchWeb(
        'topic',
        service(() => ({
          results: results(['https://fast.org/', 'https://slow.org/', 'https://fast2.org/', 'https://fourth.org/']),
        })),
      );
      await vi.advanceTimersByTimeAsync(7_000);
      const outcome = await pending;
      expect(outcome.hits.map((h) => !!h.excerpt)).toEqual([true, false, true, false]);
      expect(outcome.hits[0]!.excerpt).toContain('fast paragraph about the topic');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('pageExcerpt', () => {
  const paragraphs = [
    'Introduction to the subject, with nothing that matches the search query.',
    '北京的天气预报显示明天会下雨，气温会下降到十度左右，请注意保暖和出行安全，周末天气将逐渐转晴。',
    'Weather forecast numbers: rainfall totals and temperature tables for the week.',
  ];
  const text = paragraphs.join('\n\n');

  test('a Chinese query scores paragraphs by two-character pieces', () => {
    expect(pageExcerpt(text, '北京天气', 1_500)).toBe(paragraphs[1]);
  });

  test('ASCII words of one or two letters give no terms: the text head is answered', () => {
    expect(pageExcerpt(text, 'is it on', 30)).toBe(text.slice(0, 30));
  });

  test('matching paragraphs keep their order and the excerpt is cut', () => {
    expect(pageExcerpt(text, 'weather forecast 北京', 1_500)).toBe(`${paragraphs[1]}\n\n${paragraphs[2]}`);
    expect(pageExcerpt(text, 'weather', 20)).toBe(paragraphs[2]!.slice(0, 20));
  });
});

describe('unwrapRedirectLinks', () => {
  test('resolves only redirect links, six at a time, and keeps the order', async () => {
    let running = 0;
    let peak = 0;
    new FakeShell().on('web_resolve_url', async (args) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((resolve) => setTimeout(resolve, 5));
      running -= 1;
      const url = String(args.url);
      if (url.endsWith('same')) return url;
      return `https://target.org/${url.split('=').pop()}`;
    });
    const items = [
      ...Array.from({ length: 9 }, (_, i) => ({ url: `https://www.google.com/url?q=${i}`, n: i })),
      { url: 'https://plain.org/', n: 9 },
      { url: 'https://duckduckgo.com/l/?uddg=same', n: 10 },
    ];
    const out = await unwrapRedirectLinks(items);
    expect(peak).toBe(6);
    expect(out.map((i) => i.n)).toEqual(items.map((i) => i.n));
    expect(out.slice(0, 9).map((i) => i.url)).toEqual(Array.from({ length: 9 }, (_, i) => `https://target.org/${i}`));
    expect(out[9]).toBe(items[9]);
    expect(out[10]).toBe(items[10]);
  });
});
