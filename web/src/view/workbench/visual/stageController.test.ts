import { makeConfinedReader } from '@/model/fileRefs/confinedReader';
import { answerFileRequest, allowedPreviewPaths } from '../../../preview/stageHost';
import {
  BACK_REMOVE_MS,
  FRONT_FALLBACK_MS,
  sanitizeStreamHtml,
  StageController,
  type StageCallbacks,
} from './stageController';
import { installInternals, removeInternals } from '@/core/shell/testing/internals';

const theme = { dark: false, vars: { bg: '#fff' } };

function originOf(el: HTMLIFrameElement): string {
  return /^[a-z]+:\/\/[^/]+/.exec(el.src)![0];
}

/** Delivers a message as the frame's own window would. */
function fromFrame(el: HTMLIFrameElement, data: Record<string, unknown>, origin = originOf(el)): void {
  window.dispatchEvent(new MessageEvent('message', { source: el.contentWindow, origin, data: { __qv: 1, ...data } }));
}

function posts(el: HTMLIFrameElement): { type: string; [k: string]: unknown }[] {
  const spy = el.contentWindow!.postMessage as unknown as { mock: { calls: [Record<string, unknown>][] } };
  return spy.mock.calls.map((c) => c[0] as { type: string });
}

let container: HTMLDivElement;
let clock = 0;

function makeStage(callbacks: StageCallbacks = {}, extra: { stored?: Map<string, string> } = {}) {
  const stored = extra.stored ?? new Map<string, string>();
  const stage = new StageController(container, theme, callbacks, {
    now: () => clock,
    prepare: async (html) => html,
    store: async (id, html) => {
      stored.set(id, html);
    },
  });
  return stage;
}

/** Spies on every frame's window as it is attached. */
function spyFrames(): void {
  const append = container.appendChild.bind(container);
  container.appendChild = <T extends Node>(node: T): T => {
    const out = append(node);
    if (node instanceof HTMLIFrameElement) vi.spyOn(node.contentWindow!, 'postMessage');
    return out;
  };
}

beforeEach(() => {
  installInternals('test');
  vi.useFakeTimers();
  clock = 0;
  container = document.createElement('div');
  document.body.appendChild(container);
  spyFrames();
});
afterEach(() => {
  vi.useRealTimers();
  container.remove();
  removeInternals();
});

const flush = async () => {
  await Promise.resolve();
  await Promise.resolve();
  await Promise.resolve();
};

describe('stream frames', () => {
  it('push a 50,000-character page at most every 170 ms and only when the text changed', () => {
    const stage = makeStage();
    const big = (n: number) => `<p>${'x'.repeat(50_000 - 7 - String(n).length)}${n}</p>`;
    stage.setSource({ kind: 'stream', key: 'call1', html: big(0) });
    const [el] = stage.frameElements();
    expect(el!.dataset.kind).toBe('stream');
    expect(el!.title).toBe('visual');
    fromFrame(el!, { type: 'ready' });
    expect(posts(el!).filter((m) => m.type === 'stream')).toHaveLength(1);
    const pushTimes: number[] = [];
    const seen = () => posts(el!).filter((m) => m.type === 'stream').length;
    let count = seen();
    for (let i = 1; i <= 100; i += 1) {
      clock += 10;
      vi.advanceTimersByTime(10);
      stage.setSource({ kind: 'stream', key: 'call1', html: big(i) });
      if (seen() > count) {
        count = seen();
        pushTimes.push(clock);
      }
    }
    // Let the last scheduled push go out too.
    clock += 200;
    vi.advanceTimersByTime(200);
    expect(stage.frameElements()).toHaveLength(1);
    const gaps = pushTimes.slice(1).map((t, i) => t - pushTimes[i]!);
    expect(pushTimes.length).toBeGreaterThan(3);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(170);
    const last = posts(el!)
      .filter((m) => m.type === 'stream')
      .at(-1)!;
    expect(String(last.html)).toContain('100</p>');
    // Nothing new: nothing sent again.
    const before = seen();
    stage.setSource({ kind: 'stream', key: 'call1', html: big(100) });
    vi.advanceTimersByTime(500);
    expect(seen()).toBe(before);
    stage.dispose();
  });

  it('send no scripts while a page streams, and mark a plain page for painting', () => {
    expect(sanitizeStreamHtml('<p>a</p><script>alert(1)</script><p>b</p><script>half')).toBe('<p>a</p><p>b</p>');
    const stage = makeStage();
    stage.setSource({ kind: 'stream', key: 'k', html: '<p>a</p><script>x()</script>' });
    const [el] = stage.frameElements();
    fromFrame(el!, { type: 'ready' });
    expect(posts(el!)[0]).toMatchObject({ type: 'stream', html: '<p>a</p>', paint: true, __qv: 1 });
    stage.dispose();
  });

  it('come to the front once painted, or after 2.5 s without paint', () => {
    const stage = makeStage();
    stage.setSource({ kind: 'stream', key: 'a', html: '<p>a</p>' });
    const [a] = stage.frameElements();
    fromFrame(a!, { type: 'ready' });
    expect(stage.frontFrame()).toBeUndefined();
    fromFrame(a!, { type: 'painted' });
    expect(stage.frontFrame()).toBe(a);
    expect(a!.dataset.front).toBe('true');
    stage.setSource({ kind: 'stream', key: 'b', html: '<p>b</p>' });
    const b = stage.frameElements()[1]!;
    fromFrame(b, { type: 'ready' });
    vi.advanceTimersByTime(2499);
    expect(stage.frontFrame()).toBe(a);
    vi.advanceTimersByTime(1);
    expect(stage.frontFrame()).toBe(b);
    // The old front stays beneath for 220 ms, then goes.
    expect(stage.frameElements()).toHaveLength(2);
    vi.advanceTimersByTime(220);
    expect(stage.frameElements()).toEqual([b]);
    stage.dispose();
  });
});

describe('document frames', () => {
  it('store the document once, front the first at once and restore the scroll position on the next', async () => {
    const stored = new Map<string, string>();
    const stage = makeStage({}, { stored });
    const source = { kind: 'doc' as const, key: 'd1', docId: 'v_s_t1', html: '<p>one</p>' };
    stage.setSource(source);
    await flush();
    stage.setSource(source);
    await flush();
    expect(stage.frameElements()).toHaveLength(1);
    expect(stored.get('v_s_t1')).toBe('<p>one</p>');
    const first = stage.frameElements()[0]!;
    expect(first.src).toContain('/doc/v_s_t1?');
    expect(stage.frontFrame()).toBe(first);
    fromFrame(first, { type: 'scroll', y: 340 });
    stage.setSource({ kind: 'doc', key: 'd2', docId: 'v_s_t2', html: '<p>two</p>' });
    await flush();
    const second = stage.frameElements()[1]!;
    fromFrame(second, { type: 'loaded' });
    expect(stage.frontFrame()).toBe(second);
    expect(posts(second)).toContainEqual(expect.objectContaining({ type: 'restore', y: 340 }));
    stage.dispose();
  });

  it('show an earlier version again when it is chosen while the next one takes over', async () => {
    // The owner talks to whichever frame was last handed over as loaded.
    const stage = makeStage({ onLoaded: (post) => post({ type: 'probe' }) });
    const frames = () => stage.frameElements();
    const probes = (el: HTMLIFrameElement) => posts(el).filter((m) => m.type === 'probe').length;
    const v1 = { kind: 'doc' as const, key: 'd1', docId: 'v_s_t1', html: '<p>one</p>' };
    const v2 = { kind: 'doc' as const, key: 'd2', docId: 'v_s_t2', html: '<p>two</p>' };
    stage.setSource(v1);
    await flush();
    const first = frames()[0]!;
    fromFrame(first, { type: 'loaded' });
    stage.setSource(v2);
    await flush();
    const second = frames()[1]!;
    fromFrame(second, { type: 'loaded' });
    expect(stage.frontFrame()).toBe(second);
    expect([probes(first), probes(second)]).toEqual([1, 1]);
    // v1 is chosen while its frame still fades out beneath v2.
    vi.advanceTimersByTime(100);
    stage.setSource(v1);
    expect(stage.frontFrame()).toBe(first);
    expect([probes(first), probes(second)]).toEqual([2, 1]);
    vi.advanceTimersByTime(BACK_REMOVE_MS);
    expect(frames()).toEqual([first]);
    stage.dispose();
  });

  it('never let a version the source moved away from take the front when it loads or paints', async () => {
    const onLoaded = vi.fn();
    const stage = makeStage({ onLoaded });
    const doc = (n: number) => ({ kind: 'doc' as const, key: `d${n}`, docId: `v_s_t${n}`, html: `<p>${n}</p>` });
    // A stream that paints after its document was already shown.
    stage.setSource({ kind: 'stream', key: 'call', html: '<p>1</p>' });
    const stream = stage.frameElements()[0]!;
    fromFrame(stream, { type: 'ready' });
    stage.setSource(doc(1));
    await flush();
    const first = stage.frameElements()[1]!;
    expect(stage.frontFrame()).toBe(first);
    fromFrame(stream, { type: 'painted' });
    vi.advanceTimersByTime(FRONT_FALLBACK_MS);
    expect(stage.frontFrame()).toBe(first);
    fromFrame(first, { type: 'loaded' });
    expect(onLoaded).toHaveBeenCalledTimes(1);
    expect(stage.frameElements()).toEqual([first]);

    // A newer version still loading when v1 is chosen again is dropped at once.
    stage.setSource(doc(2));
    await flush();
    expect(stage.frameElements()).toHaveLength(2);
    stage.setSource(doc(1));
    expect(stage.frameElements()).toEqual([first]);
    expect(stage.frontFrame()).toBe(first);

    // One that loads after the source moved on to a third version neither fronts nor is talked to.
    stage.setSource(doc(2));
    await flush();
    const second = stage.frameElements()[1]!;
    stage.setSource(doc(3));
    await flush();
    const third = stage.frameElements()[2]!;
    fromFrame(second, { type: 'loaded' });
    vi.advanceTimersByTime(FRONT_FALLBACK_MS - 1);
    expect(stage.frontFrame()).toBe(first);
    expect(onLoaded).toHaveBeenCalledTimes(1);
    fromFrame(third, { type: 'loaded' });
    expect(stage.frontFrame()).toBe(third);
    expect(onLoaded).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(BACK_REMOVE_MS);
    expect(stage.frameElements()).toEqual([third]);
    stage.dispose();
  });

  it('report a preparation failure as a host error and a page error with its document id', async () => {
    const errors: unknown[] = [];
    const stage = new StageController(
      container,
      theme,
      { onError: (docId, e) => errors.push([docId, e]) },
      {
        prepare: async () => {
          throw new Error('island compiler missing');
        },
      },
    );
    stage.setSource({ kind: 'doc', key: 'x', docId: 'v_a_b', html: '<p/>' });
    await flush();
    expect(errors).toEqual([['v_a_b', { kind: 'host', message: 'island compiler missing' }]]);
    stage.dispose();

    const seen: unknown[] = [];
    const ok = makeStage({ onError: (docId, e) => seen.push([docId, e]) });
    ok.setSource({ kind: 'doc', key: 'y', docId: 'v_a_c', html: '<p/>' });
    await flush();
    fromFrame(ok.frameElements()[0]!, { type: 'error', message: 'boom', line: 3 });
    expect(seen).toEqual([['v_a_c', { kind: 'js', message: 'boom', line: 3 }]]);
    ok.dispose();
  });

  it('ignore messages from another window or origin', async () => {
    const opened: string[] = [];
    const stage = makeStage({ onOpenUrl: (u) => opened.push(u) });
    stage.setSource({ kind: 'doc', key: 'y', docId: 'v_a_c', html: '<p/>' });
    await flush();
    const el = stage.frameElements()[0]!;
    fromFrame(el, { type: 'open', url: 'https://a.example/' }, 'quorvikpreview://f99999.localhost');
    window.dispatchEvent(
      new MessageEvent('message', {
        source: window,
        origin: originOf(el),
        data: { __qv: 1, type: 'open', url: 'https://b.example/' },
      }),
    );
    fromFrame(el, { type: 'open', url: 'https://c.example/' });
    expect(opened).toEqual(['https://c.example/']);
    stage.dispose();
  });

  it('replace everything by the blocked state when the sandbox is not secured', async () => {
    const onBlocked = vi.fn();
    const stage = makeStage({ onBlocked });
    stage.setSource({ kind: 'doc', key: 'y', docId: 'v_a_c', html: '<p/>' });
    await flush();
    fromFrame(stage.frameElements()[0]!, { type: 'bridge', ok: false });
    expect(onBlocked).toHaveBeenCalledTimes(1);
    expect(stage.frameElements()).toHaveLength(0);
    stage.setSource({ kind: 'doc', key: 'z', docId: 'v_a_d', html: '<p/>' });
    await flush();
    expect(stage.frameElements()).toHaveLength(0);
    stage.dispose();
  });
});

describe('file messages', () => {
  // A workspace at /ws; the page declares src/a.ts and /etc/hostname.
  const files: Record<string, string> = { '/ws/src/a.ts': 'one\ntwo', '/etc/hostname': 'box', '/ws/b.ts': 'b' };
  const reader = makeConfinedReader({
    roots: ['/ws'],
    readBytes: async (p) => new TextEncoder().encode(files[p] ?? ''),
    readLines: async (p, offset) => {
      if (files[p] === undefined) throw new Error('NOT_FOUND');
      return { content: files[p]!, startLine: offset };
    },
  });
  const page = '<qv-file path="src/a.ts"></qv-file><qv-code path="/etc/hostname" lines="1"></qv-code>';

  it.each([
    ['a declared workspace file', 'src/a.ts', true],
    ['an undeclared workspace file', 'b.ts', false],
    ['a declared path outside the roots', '/etc/hostname', false],
  ])('answer %s', async (_name, path, ok) => {
    const stage = makeStage({
      onFileRequest: (request, html) => answerFileRequest(request, allowedPreviewPaths(html), reader),
    });
    stage.setSource({ kind: 'doc', key: 'p', docId: 'v_p_1', html: page });
    await flush();
    const el = stage.frameElements()[0]!;
    fromFrame(el, { type: 'file-request', id: 7, path, kind: 'stat' });
    await vi.waitFor(() => expect(posts(el).some((m) => m.type === 'file-data')).toBe(true));
    const answer = posts(el).find((m) => m.type === 'file-data')!;
    expect(answer).toMatchObject({ id: 7, ok });
    if (!ok) expect(answer.reason).toBe('missing');
    stage.dispose();
  });

  it('pass only declared paths to the file actions, with the line when it is positive', async () => {
    const actions: unknown[] = [];
    const stage = makeStage({ onFileAction: (a) => actions.push(a) });
    stage.setSource({ kind: 'doc', key: 'p', docId: 'v_p_2', html: page });
    await flush();
    const el = stage.frameElements()[0]!;
    fromFrame(el, { type: 'file-open', path: 'src/a.ts', line: 4 });
    fromFrame(el, { type: 'file-open', path: 'src/a.ts', line: -1 });
    fromFrame(el, { type: 'file-open', path: '/home/u/.ssh/id_rsa' });
    fromFrame(el, { type: 'file-menu', path: 'src/a.ts', x: 10, y: 20 });
    expect(actions).toEqual([
      { action: 'open', path: 'src/a.ts', line: 4 },
      { action: 'open', path: 'src/a.ts' },
      { action: 'menu', path: 'src/a.ts', x: 10, y: 20 },
    ]);
    stage.dispose();
  });

  it('drop a late answer for a frame that has gone', async () => {
    let release: (v: { type: 'file-data'; id: number; ok: boolean }) => void = () => undefined;
    const stage = makeStage({
      onFileRequest: () => new Promise((resolve) => (release = resolve)),
    });
    stage.setSource({ kind: 'doc', key: 'p', docId: 'v_p_3', html: page });
    await flush();
    const el = stage.frameElements()[0]!;
    fromFrame(el, { type: 'file-request', id: 1, path: 'src/a.ts', kind: 'stat' });
    stage.setSource(undefined);
    release({ type: 'file-data', id: 1, ok: true });
    await flush();
    expect(posts(el).some((m) => m.type === 'file-data')).toBe(false);
    stage.dispose();
  });
});
