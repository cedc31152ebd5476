// Inline preview frames (the form used outside the desktop shell) in a real Chromium: the bootstrap
// runs from the inlined script, reports with an opaque origin, applies the theme and renders what
// the host streams; the frame cannot reach its host's document.
import type { Frame, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { openChromiumPages } from '../../test/chromiumPage';
import { docFrameSource, INLINE_PREVIEW_FRAME_SANDBOX, streamFrameSource } from './frames';
import { putPreviewDoc } from './previewDocs';
import { PREVIEW_MARKER } from './protocol';

let page: Page;
openChromiumPages(async (opened) => {
  page = opened;
  await page.setContent(`<body><script>
    window.secret = 'host only';
    window.heard = [];
    addEventListener('message', (e) => {
      const f = document.getElementById('f');
      heard.push({ origin: e.origin, own: !!f && e.source === f.contentWindow, data: e.data });
    });
  </script></body>`);
});

type Heard = { origin: string; own: boolean; data: { type: string; [key: string]: unknown } };

async function mount(srcdoc: string): Promise<Frame> {
  await page.evaluate(
    ([doc, sandbox]) => {
      const f = document.createElement('iframe');
      f.id = 'f';
      f.setAttribute('sandbox', sandbox!);
      f.srcdoc = doc!;
      document.body.appendChild(f);
    },
    [srcdoc, INLINE_PREVIEW_FRAME_SANDBOX],
  );
  await waitHeard('loaded');
  const frame = page.frames().find((f) => f !== page.mainFrame());
  if (!frame) throw new Error('no frame');
  return frame;
}

async function waitHeard(type: string): Promise<Heard[]> {
  await page.waitForFunction(
    (t) => (window as unknown as { heard: Heard[] }).heard.some((h) => h.data?.type === t),
    type,
  );
  return page.evaluate(() => (window as unknown as { heard: Heard[] }).heard);
}

const theme = { dark: true, vars: { bg: '#101010', fg: '#fafafa' } };

describe('inline preview frames', () => {
  test('a stored document boots, reports with an opaque origin and cannot touch its host', async () => {
    await putPreviewDoc(
      'inline_real',
      '<!doctype html><html><body><h1>Report</h1><script>' +
        'try { parent.document.title = "taken"; } catch (e) { document.body.dataset.denied = "yes"; }' +
        'undefinedFunction();</script></body></html>',
    );
    const source = docFrameSource('inline_real', theme);
    expect(source.origin).toBe('null');
    const frame = await mount('srcdoc' in source ? source.srcdoc : '');
    const heard = await waitHeard('error');
    const types = heard.map((h) => h.data.type);
    expect(types).toEqual(expect.arrayContaining(['bridge', 'ready', 'loaded', 'error']));
    for (const h of heard) {
      expect(h).toMatchObject({ origin: 'null', own: true });
      expect(h.data.__qv).toBe(PREVIEW_MARKER);
    }
    expect(heard.find((h) => h.data.type === 'error')!.data.message).toMatch(/undefinedFunction/);
    expect(await frame.evaluate(() => document.documentElement.getAttribute('data-qv-theme'))).toBe('dark');
    expect(await frame.evaluate(() => document.body.dataset.denied)).toBe('yes');
    expect(await page.title()).not.toBe('taken');
  });

  test('a stream frame renders what its host posts by window', async () => {
    const source = streamFrameSource(theme);
    const frame = await mount('srcdoc' in source ? source.srcdoc : '');
    await page.evaluate((marker) => {
      const f = document.getElementById('f') as HTMLIFrameElement;
      f.contentWindow!.postMessage({ type: 'stream', html: '<p id="x">streamed</p>', paint: true, __qv: marker }, '*');
    }, PREVIEW_MARKER);
    await waitHeard('painted');
    expect(await frame.evaluate(() => document.getElementById('x')?.textContent)).toBe('streamed');
  });

  test('a board document sends its button presses and size to the host and serves qvBoard', async () => {
    await putPreviewDoc(
      'inline_board',
      '<!doctype html><html data-qv-board><body>' +
        '<script type="application/json" id="qv-board-data">{"cpu":{"load":0.5}}</script>' +
        '<section class="qb-tile" data-tile="t1" data-view="html"><div class="qb-body">' +
        '<button id="go" data-board-run=\'{"action":"restart","params":{"svc":"api"}}\'>Restart</button>' +
        '<p id="v"></p><script>document.getElementById("v").textContent = String(qvBoard.data("cpu").load);' +
        'qvBoard.on("cpu", (v) => { document.getElementById("v").textContent = String(v.load); });</script>' +
        '</div></section></body></html>',
    );
    const source = docFrameSource('inline_board', theme);
    const frame = await mount('srcdoc' in source ? source.srcdoc : '');
    expect(await frame.textContent('#v')).toBe('0.5');
    await frame.click('#go');
    const heard = await waitHeard('board');
    const board = heard.filter((h) => h.data.type === 'board').map((h) => h.data);
    expect(board.some((m) => m.cmd === 'size' && typeof m.h === 'number' && m.h > 0)).toBe(true);
    await page.waitForFunction(() =>
      (window as unknown as { heard: Heard[] }).heard.some((h) => h.data?.type === 'board' && h.data.cmd === 'run'),
    );
    const all = await page.evaluate(() => (window as unknown as { heard: Heard[] }).heard);
    const run = all.find((h) => h.data.type === 'board' && h.data.cmd === 'run')!;
    expect(run.data).toMatchObject({ action: 'restart', params: { svc: 'api' }, tile: 't1' });
    expect(run.data.w as number).toBeGreaterThan(0);
    await page.evaluate((marker) => {
      const f = document.getElementById('f') as HTMLIFrameElement;
      f.contentWindow!.postMessage({ type: 'board-data', data: { cpu: { load: 0.9 } }, __qv: marker }, '*');
    }, PREVIEW_MARKER);
    await frame.waitForFunction(() => document.getElementById('v')!.textContent === '0.9');
  });
});
