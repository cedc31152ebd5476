import { htmlToText, looksLikeAppShell, looksLikeErrorPage, normalizePageText } from './htmlToText';

const page = (body: string, head = '<title> The Title </title>') =>
  `<html><head>${head}</head><body>${body}</body></html>`;
const BASE = 'https://example.com/docs/page.html';

describe('htmlToText', () => {
  test.each([
    [
      'removed nodes and noisy class or id names',
      page(
        '<nav>menu</nav><script>x()</script><style>p{}</style><header>top</header><footer>end</footer>' +
          '<aside>side</aside><div aria-hidden="true">hidden</div><div class="Cookie-Banner">c</div>' +
          '<div id="left-SIDEBAR">s</div><div class="advertisement">ad</div><p>kept</p>',
      ),
      'kept',
    ],
    [
      'links: "#", "javascript:", relative and empty text',
      page(
        '<p><a href="#top">Top</a> <a href="javascript:void(0)">Run</a> <a href="../api/x.html">API</a> ' +
          '<a href="https://other.org/">Other</a> <a href="/y"></a></p>',
      ),
      'Top Run [API](https://example.com/api/x.html) [Other](https://other.org/)',
    ],
    [
      'image alt text',
      page('<p>A <img src="a.png" alt="diagram"> and <img src="b.png"></p>'),
      'A (image: diagram) and',
    ],
    [
      'headings, lists and rules',
      page('<h2>Intro</h2><ul><li>one\ntwo</li><li>three</li></ul><hr><h3> </h3>'),
      '## Intro\n\n- one two\n- three\n\n---',
    ],
    [
      'table cells',
      page('<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>'),
      'a | b |\n\n1 | 2 |',
    ],
    [
      'pre keeps its text, inline code is quoted',
      page('<p>Run <code> npm i </code></p><pre><code>line 1\n  line 2\n\n</code></pre>'),
      'Run `npm i`\n\n```\nline 1\nline 2\n```',
    ],
    [
      'base64 data and no-break spaces',
      page(`<p>img data:image/png;base64,${'A'.repeat(40)} end&nbsp;&nbsp;here</p>`),
      'img [base64 data omitted] end here',
    ],
  ])('%s', (_name, html, expected) => {
    expect(htmlToText(html, BASE).text).toBe(expected);
  });

  test('the title is the trimmed title element', () => {
    expect(htmlToText(page('<p>x</p>'), BASE).title).toBe('The Title');
  });

  test.each([
    [150, false],
    [201, true],
  ])('a main element of %i characters is the content root: %s', (length, isRoot) => {
    const html = page(`<div>outside text</div><main><p>${'m'.repeat(length)}</p></main>`);
    const text = htmlToText(html, BASE).text;
    expect(text.includes('outside text')).toBe(!isRoot);
    expect(text).toContain('m'.repeat(length));
  });

  test('normalising collapses blank runs and more than one empty line', () => {
    expect(normalizePageText('  a \t b \n\n\n\n c  ')).toBe('a b\n\nc');
  });
});

describe('page checks', () => {
  const big = `<div data-reactroot>${'x'.repeat(50_001)}</div>`;
  test.each([
    ['a script-rendered shell', { isHtml: true, body: big }, 'short', true],
    ['without a marker', { isHtml: true, body: 'y'.repeat(50_001) }, 'short', false],
    ['with enough text', { isHtml: true, body: big }, 't'.repeat(1_500), false],
    ['not HTML', { isHtml: false, body: big }, 'short', false],
  ])('looksLikeAppShell: %s', (_name, answer, text, expected) => {
    expect(looksLikeAppShell(answer, text)).toBe(expected);
  });

  test.each([
    ['Just a moment...', true],
    ['Please VERIFY you are human', true],
    ['We couldn’t find that page', true],
    ['页面不存在', true],
    ['A normal article about moments', false],
    [`${'a'.repeat(1_500)} access denied`, false],
  ])('looksLikeErrorPage(%j)', (text, expected) => {
    expect(looksLikeErrorPage(text)).toBe(expected);
  });
});
