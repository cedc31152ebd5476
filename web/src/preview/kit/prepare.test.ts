import { previewFrameOrigin } from '../frames';
import {
  headInsertionPoint,
  KitCssCompiler,
  prepareKitPage,
  prepareVisualDocument,
  renderCheckVisual,
} from './prepare';
import { UI_KIT_HASH } from './manifest';
import { installInternals, removeInternals } from '@/core/shell/testing/internals';

const text = { islandError: 'Oops <b>' };
const ISLAND =
  '<script type="text/jsx">import { Check } from \'lucide-react\';\nexport default () => <Check className="text-success" />;</script>';

describe('prepareKitPage', () => {
  it('stores a page without the kit byte for byte', async () => {
    const html =
      '<!doctype html>\n<html><head></head><body class="p-3"><script>var x = "</style>";</script></body></html>\r\n';
    expect(await prepareKitPage(html, { text })).toBe(html);
  });

  it('puts the compiled CSS in the head and the kit scripts right before the first island', async () => {
    const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"></head><body><div class="grid gap-4 bg-primary dark:bg-muted">x</div>${ISLAND}</body></html>`;
    const out = await prepareKitPage(html, { text });
    expect(out.indexOf('<head><style data-qv-kit>')).toBeGreaterThan(0);
    const css = /<style data-qv-kit>([\s\S]*?)<\/style>/.exec(out)![1]!;
    for (const rule of ['.grid', '.gap-4', '.bg-primary', '.text-success', '.bg-destructive\\/10', '.\\!container'])
      expect(css).toContain(rule);
    expect(css).toMatch(/\.dark\\:bg-muted:where\(\[data-qv-theme=.dark.\], \[data-qv-theme=.dark.\] \*\)/);
    expect(css).not.toContain('.text-muted-foreground');
    const body = out.slice(out.indexOf('<body>') + 6);
    expect(body).toBe(
      '<div class="grid gap-4 bg-primary dark:bg-muted">x</div>' +
        '<script>window.__qvKitText={"islandError":"Oops \\u003cb>"};</script>' +
        `<script src="/__qv/ui/${UI_KIT_HASH}/core.js"></script><script src="/__qv/ui/${UI_KIT_HASH}/icons.js"></script>` +
        body.slice(body.indexOf('<div data-qv-island="0">')),
    );
  });

  it('styles a data-qv-ui page without islands, and inlines bundles with their closing tags escaped', async () => {
    const plain = await prepareKitPage('<html data-qv-ui><body><p class="rounded-xl">a</p></body></html>', { text });
    expect(plain).toMatch(
      /^<html data-qv-ui><style data-qv-kit>[\s\S]*\.rounded-xl[\s\S]*<\/style><body><p class="rounded-xl">a<\/p><\/body><\/html>$/,
    );
    const inlined = await prepareKitPage(ISLAND, { text, inlineBundles: async (name) => `/*${name}*/"</script>"` });
    expect(inlined).toContain(
      '<script>/*core*/"<\\/script>"</script><script>/*icons*/"<\\/script>"</script><div data-qv-island="0">',
    );
    expect(inlined).not.toContain('/__qv/ui/');
  });

  it.each([
    ['<!doctype html><html><head lang="x"><title>', 36],
    ['<!DOCTYPE html><html lang="en"><body>', 31],
    ['<!doctype html><p>', 15],
    ['<p>bare</p>', 0],
  ])('the head insertion point of %s is %i', (html, at) => {
    expect(headInsertionPoint(html)).toBe(at);
  });
});

describe('prepareVisualDocument', () => {
  const theme = { dark: true, vars: { bg: '#000', fg: '#fff' } };
  it('bakes the theme in and replaces a data-qv-theme the page set', async () => {
    const out = await prepareVisualDocument(
      '<!doctype html><html data-qv-theme="light" lang="en"><head></head><body>x</body></html>',
      theme,
      { text },
    );
    expect(out).toMatch(
      /^<!doctype html><html lang="en" data-qv-theme="dark"><head><style data-qv-theme-vars>:root\{--qv-bg:#000;--qv-fg:#fff;color-scheme:dark;\}/,
    );
    expect(out).not.toContain('qv-island-pending');
    expect(await prepareVisualDocument('<p>no root</p>', { ...theme, dark: false }, { text })).toMatch(
      /^<style data-qv-theme-vars>[\s\S]*<\/style><p>no root<\/p>$/,
    );
  });
});

describe('KitCssCompiler', () => {
  it('answers nothing until loaded, then accumulates the classes of every frame it saw', async () => {
    const kit = new KitCssCompiler();
    let ready = 0;
    expect(kit.cssFor('<p class="p-4">plain</p>', () => ready++)).toBeUndefined();
    expect(kit.cssFor('<html data-qv-ui><p class="p-4">', () => ready++)).toBeUndefined();
    await vi.waitFor(() => expect(ready).toBe(1), { timeout: 10000 });
    const first = kit.cssFor('<html data-qv-ui><p class="p-4">', () => ready++)!;
    expect(first).toContain('.p-4');
    const second = kit.cssFor('<html data-qv-ui><p class="m-7">', () => ready++)!;
    expect(second).toContain('.p-4');
    expect(second).toContain('.m-7');
    expect(ready).toBe(1);
  });
});

describe('renderCheckVisual', () => {
  // Inside the shell: documents go to the native store and frames load them from the scheme.
  const stored = new Map<string, string>();
  beforeEach(() => {
    installInternals('test', 'main', async (command, body) => {
      const args = (body.kind === 'json' ? body.args : {}) as { id: string; html?: string };
      if (command === 'preview_put') stored.set(args.id, args.html!);
      else if (command === 'preview_drop') stored.delete(args.id);
      else throw new Error(`unexpected ${command}`);
      return null;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeInternals();
  });

  async function startCheck(html: string) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const result = renderCheckVisual(html);
    let frame: HTMLIFrameElement | null = null;
    for (let i = 0; i < 50 && !frame; i++) {
      await Promise.resolve();
      frame = document.querySelector('iframe');
    }
    const src = frame!.getAttribute('src')!;
    const id = /\/doc\/([^?]+)/.exec(src)![1]!;
    const n = Number(/[?&]n=(\d+)/.exec(src)![1]);
    const post = (data: Record<string, unknown>) =>
      window.dispatchEvent(
        new MessageEvent('message', {
          data: { __qv: 1, ...data },
          origin: previewFrameOrigin('check', n),
          source: frame!.contentWindow,
        }),
      );
    return { result, frame: frame!, id, n, post };
  }

  it('collects the errors until 600 ms after loading, then cleans up', async () => {
    const { result, frame, id, n, post } = await startCheck('<p>page</p>');
    expect(id).toMatch(/^chk_[0-9a-z]+_\d+$/);
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    expect(frame.getAttribute('aria-hidden')).toBe('true');
    expect(frame.tabIndex).toBe(-1);
    expect(frame.style.left).toBe('-10000px');
    expect(stored.get(id)).toBe('<p>page</p>');
    const address = `${previewFrameOrigin('check', n)}/doc/${id}?n=${n}`;
    post({ type: 'error', kind: 'js', message: `x is not defined at ${address}`, line: 3 });
    post({ type: 'error', kind: 'resource', message: 'Failed to load img a.png' });
    // Another window's message does not count.
    window.dispatchEvent(
      new MessageEvent('message', {
        data: { __qv: 1, type: 'error', kind: 'js', message: 'forged' },
        origin: previewFrameOrigin('check', n),
        source: window,
      }),
    );
    post({ type: 'loaded' });
    vi.advanceTimersByTime(599);
    post({ type: 'error', kind: 'console', message: 'late' });
    vi.advanceTimersByTime(1);
    expect(await result).toEqual([
      '[js] x is not defined at document (line 3)',
      '[resource] Failed to load img a.png',
      '[console] late',
    ]);
    expect(frame.isConnected).toBe(false);
    await vi.waitFor(() => expect(stored.has(id)).toBe(false));
  });

  it('outside the shell checks an inline frame that hears only its own window', async () => {
    removeInternals();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const result = renderCheckVisual('<!doctype html><p>inline</p>');
    let frame: HTMLIFrameElement | null = null;
    for (let i = 0; i < 50 && !frame; i++) {
      await Promise.resolve();
      frame = document.querySelector('iframe');
    }
    expect(frame!.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame!.hasAttribute('src')).toBe(false);
    expect(frame!.srcdoc).toMatch(
      /^<!doctype html><script data-mode="doc" data-theme="[^"]*">[^]*<\/script><p>inline<\/p>$/,
    );
    const post = (data: Record<string, unknown>, source: Window | null, origin = 'null') =>
      window.dispatchEvent(new MessageEvent('message', { data: { __qv: 1, ...data }, origin, source }));
    post({ type: 'error', kind: 'js', message: 'seen' }, frame!.contentWindow);
    post({ type: 'error', kind: 'js', message: 'other window' }, window);
    post({ type: 'error', kind: 'js', message: 'other origin' }, frame!.contentWindow, 'https://example.com');
    post({ type: 'loaded' }, frame!.contentWindow);
    vi.advanceTimersByTime(600);
    expect(await result).toEqual(['[js] seen']);
    expect(frame!.isConnected).toBe(false);
  });

  it('ends at once when the bridge could not be cut, and after 5 s when the frame never loads', async () => {
    const a = await startCheck('<p>a</p>');
    a.post({ type: 'error', kind: 'js', message: 'early' });
    a.post({ type: 'bridge', ok: false });
    expect(await a.result).toEqual(['[js] early']);
    expect(a.frame.isConnected).toBe(false);

    const b = await startCheck('<p>b</p>');
    b.post({ type: 'error', kind: 'promise', message: 'rejected' });
    vi.advanceTimersByTime(4999);
    expect(b.frame.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(await b.result).toEqual(['[promise] rejected']);
    expect(b.frame.isConnected).toBe(false);
  });
});
