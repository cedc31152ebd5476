import { INTERNALS_NAME } from '@/core/shell/internals';
import { isPreviewMessage, type PreviewMessage } from '../protocol';
import { startPreviewFrame } from './bootstrap';
import { alignTable, sizeSvgs } from './layout';
import { renderStreamHtml } from './morph';
import { teardownBridge } from './teardown';
import { installInternals } from '@/core/shell/testing/internals';

/** A frame inside the test page, with the bootstrap started in it and its messages collected. */
async function frame(mode: 'doc' | 'stream', body = '') {
  const iframe = document.createElement('iframe');
  document.body.appendChild(iframe);
  const win = iframe.contentWindow as Window;
  win.document.open();
  win.document.write(`<!doctype html><html><head></head><body>${body}</body></html>`);
  win.document.close();
  const script = win.document.createElement('script');
  script.setAttribute('data-mode', mode);
  const got: PreviewMessage[] = [];
  // jsdom gives posted messages the wrong source, so the parent's inbox is read directly and
  // host messages are dispatched with the parent as their source.
  const post = vi.spyOn(win.parent, 'postMessage').mockImplementation((data: unknown) => {
    if (isPreviewMessage(data)) got.push(data);
  });
  startPreviewFrame(win, script);
  const send = async (msg: Record<string, unknown>, source: Window = win.parent) => {
    win.dispatchEvent(
      new (win as unknown as typeof globalThis).MessageEvent('message', { data: { ...msg, __qv: 1 }, source }),
    );
    await settle();
  };
  await settle();
  return {
    win,
    doc: win.document,
    got,
    send,
    done: () => {
      post.mockRestore();
      iframe.remove();
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 20));

describe('teardown', () => {
  it('removes the internals object and reports the bridge down', () => {
    const w: Record<string, unknown> = { ipc: {}, QuorvikShare: {} };
    w[INTERNALS_NAME] = {};
    expect(teardownBridge(w)).toBe(true);
    expect(w.ipc).toBeUndefined();
    expect(w[INTERNALS_NAME]).toBeUndefined();
  });

  it.each([
    ['a shell handler is visible', { webkit: { messageHandlers: { ipc: {} } } }],
    ['an internals object cannot be deleted', { locked: true }],
    ['a mobile bridge stays', { stuck: 'QuorvikInstaller' }],
  ])('reports ok false when %s', (_name, setup) => {
    const w: Record<string, unknown> = {};
    if ('webkit' in setup) w.webkit = setup.webkit;
    if ('locked' in setup) Object.defineProperty(w, INTERNALS_NAME, { value: {}, configurable: false });
    if ('stuck' in setup) Object.defineProperty(w, setup.stuck as string, { value: {}, configurable: false });
    expect(teardownBridge(w)).toBe(false);
  });

  it('is the first message of a frame, even when the page had the internals object', async () => {
    installInternals('k3y');
    const f = await frame('doc');
    expect(f.got[0]).toEqual({ type: 'bridge', ok: true, __qv: 1 });
    f.done();
  });
});

describe('stream rendering', () => {
  const page =
    '<html><head><style>p{color:red}</style></head><body class="b"><p onclick="x()" id="a">one</p>' +
    '<img src="x.png" onerror="steal()"><script>window.ran = 1</script>' +
    '<script type="text/jsx">export default () => null</script><div><b>two</b></div></body></html>';

  it('never runs scripts or keeps handler attributes, and shows islands as placeholders', () => {
    const doc = document.implementation.createHTMLDocument('');
    renderStreamHtml(doc, page, undefined);
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    expect(doc.body.innerHTML).not.toMatch(/onclick|onerror/);
    expect(doc.querySelectorAll('.qv-island-pending')).toHaveLength(1);
    expect(doc.body.className).toBe('b');
    expect(doc.head.querySelector('style')?.textContent).toBe('p{color:red}');
  });

  it('changes nothing when the same html comes twice', () => {
    const doc = document.implementation.createHTMLDocument('');
    renderStreamHtml(doc, page, undefined);
    const first = doc.querySelector('#a');
    const seen: MutationRecord[] = [];
    const obs = new MutationObserver((m) => seen.push(...m));
    obs.observe(doc.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    renderStreamHtml(doc, page, undefined);
    seen.push(...obs.takeRecords());
    obs.disconnect();
    expect(seen).toEqual([]);
    expect(doc.querySelector('#a')).toBe(first);
  });

  it('keeps what the bootstrap owns and updates text in place', () => {
    const doc = document.implementation.createHTMLDocument('');
    renderStreamHtml(doc, '<body><p>a</p><img data-qv-src="x.png"></body>', 'h1{}');
    const img = doc.querySelector('img') as HTMLImageElement;
    img.setAttribute('src', 'blob:filled');
    const p = doc.querySelector('p');
    renderStreamHtml(doc, '<body><p>ab</p><img data-qv-src="x.png"><p onmouseover="x()">c</p></body>', 'h2{}');
    expect(doc.querySelector('p')).toBe(p);
    expect(p?.textContent).toBe('ab');
    expect(img.getAttribute('src')).toBe('blob:filled');
    expect(doc.querySelectorAll('p')[1]?.hasAttribute('onmouseover')).toBe(false);
    expect(doc.head.querySelector('style[data-qv-kit]')?.textContent).toBe('h2{}');
  });
});

describe('frames', () => {
  it('stream mode renders what the host sends and asks for a paint report once', async () => {
    const f = await frame('stream');
    await f.send({ type: 'stream', html: '<p onclick="x()">hi</p><script>parent.x=1</script>', paint: true });
    await new Promise((r) => setTimeout(r, 150));
    expect(f.doc.body.innerHTML).toBe('<p>hi</p>');
    expect(f.got.filter((m) => m.type === 'painted')).toHaveLength(1);
    f.done();
  });

  it('ignores messages without the marker or from anyone but the parent', async () => {
    const f = await frame('stream');
    f.win.dispatchEvent(
      new (f.win as unknown as typeof globalThis).MessageEvent('message', {
        data: { type: 'stream', html: '<p>a</p>', paint: false },
        source: f.win.parent,
      }),
    );
    await f.send({ type: 'stream', html: '<p>b</p>', paint: false }, f.win);
    await settle();
    expect(f.doc.body.innerHTML).toBe('');
    f.done();
  });

  it('reports at most 50 errors of at most 2,000 characters', async () => {
    const f = await frame('doc');
    const con = (f.win as unknown as { console: Console }).console;
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    con.error('x'.repeat(5000));
    for (let i = 0; i < 60; i++) con.error('again', i);
    await settle();
    quiet.mockRestore();
    const errors = f.got.filter((m) => m.type === 'error');
    expect(errors).toHaveLength(50);
    expect((errors[0]?.message as string).length).toBe(2000);
    expect(errors[0]?.kind).toBe('console');
    f.done();
  });

  it('hands web links to the host and leaves others alone', async () => {
    const f = await frame('doc', '<a id="w" href="https://example.com/x">w</a><a id="f" href="ftp://x/y">f</a>');
    const click = (id: string) => {
      const ev = new (f.win as unknown as typeof globalThis).MouseEvent('click', { bubbles: true, cancelable: true });
      f.doc.getElementById(id)?.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    expect(click('w')).toBe(true);
    expect(click('f')).toBe(true);
    await settle();
    expect(f.got.filter((m) => m.type === 'open').map((m) => m.url)).toEqual(['https://example.com/x']);
    expect(f.win.open('https://example.com/y')).toBeNull();
    await settle();
    expect(f.got.filter((m) => m.type === 'open')).toHaveLength(2);
    f.done();
  });

  it('asks for one stat for two cards of the same file and marks both by the answer', async () => {
    const f = await frame(
      'doc',
      '<qv-file path="src/a.ts" line="3"></qv-file><qv-file path="src/a.ts" line="3"></qv-file>',
    );
    const requests = f.got.filter((m) => m.type === 'file-request');
    expect(requests).toEqual([{ type: 'file-request', id: 1, path: 'src/a.ts', kind: 'stat', lines: '', __qv: 1 }]);
    await f.send({ type: 'file-data', id: 1, ok: false, reason: 'missing' });
    const cards = Array.from(f.doc.querySelectorAll('qv-file'));
    expect(cards.map((c) => c.hasAttribute('missing'))).toEqual([true, true]);
    expect(cards[0]?.querySelector('.qv-file-name')?.textContent).toBe('a.ts:3');
    f.done();
  });
});

describe('layout', () => {
  function table(rows: number, rowspan = false) {
    const doc = document.implementation.createHTMLDocument('');
    let body = '';
    for (let i = 0; i < rows; i++)
      body += `<tr><td style="text-align:right"${rowspan && i === 0 ? ' rowspan="2"' : ''}>1</td></tr>`;
    doc.body.innerHTML = `<table><thead><tr><th>n</th></tr></thead><tbody>${body}</tbody></table>`;
    return doc;
  }

  it.each([
    [3, false, 'right'],
    [499, false, 'right'],
    [500, false, ''],
    [3, true, ''],
  ])('%i body rows under one header row (rowspan %s): header aligned "%s"', (rows, rowspan, expected) => {
    const doc = table(rows, rowspan);
    alignTable(window, doc.querySelector('table') as HTMLTableElement);
    expect((doc.querySelector('th') as HTMLElement).style.textAlign).toBe(expected);
  });

  it('sizes a wide svg and leaves one with its own width', () => {
    const doc = document.implementation.createHTMLDocument('');
    doc.body.innerHTML = '<svg viewBox="0 0 360 200"></svg><svg width="300" viewBox="0 0 360 200"></svg>';
    sizeSvgs(window, doc);
    const [free, fixed] = Array.from(doc.querySelectorAll('svg')) as unknown as SVGSVGElement[];
    expect(free?.style.maxWidth).toBe('450px');
    expect(fixed?.style.maxWidth).toBe('');
  });
});
