/**
 * A stateful fake of the native browser commands on FakeShell: a managed browser that opens,
 * tabs showing pages whose outlines the tests change, outline diffs against the last snapshot,
 * element actions with handlers, and the logs.
 */
import type { BrowserActionResult, BrowserStatus, BrowserTab } from '../src/core/browser/records';
import { FakeShell } from './fakeShell';

export interface FakePage {
  title: string;
  /** The outline, one element per line with "#eN" references. */
  text: string;
}

export interface ActCall {
  action: string;
  ref?: string;
  value?: string;
  tab?: string;
  x?: number;
  y?: number;
}

const maxRef = (text: string) => Math.max(0, ...[...text.matchAll(/#e(\d+)/g)].map((m) => Number(m[1])));
const lines = (text: string) =>
  text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);

export class FakeBrowser {
  readonly shell = new FakeShell();
  status: BrowserStatus = {
    chrome_path: '/usr/bin/chromium',
    profile_path: '/home/u/.quorvik/browser-profile',
    connected: false,
    port: null,
    profile_exists: true,
    headless: false,
    attached: false,
    user_chrome: '',
    extension: false,
    extension_folder: '/home/u/.quorvik/chrome-extension',
    browsers: ['chromium'],
    note: '',
  };
  statusFails = false;
  tabs: (BrowserTab & { page: string })[] = [];
  pages: Record<string, FakePage> = {};
  console: string[] = [];
  network: string[] = [];
  /** Lines the next action adds to the logs it reports. */
  actionConsole: string[] = [];
  actionNetwork: string[] = [];
  /** What an element action does to the page, by ref. */
  onAct: Record<string, (call: ActCall, browser: FakeBrowser) => void | string> = {};
  /** Answers of browser_eval by expression; the default answers "undefined". */
  onEval: (expression: string, tab?: string) => string = () => 'undefined';
  thumb: string | null = 'VEhVTUI=';
  private previous = new Map<string, { url: string; text: string }>();
  private counter = 0;

  constructor() {
    const s = this.shell;
    s.on('browser_status', () => {
      if (this.statusFails) throw 'INTERNAL: no status';
      return structuredClone(this.status);
    });
    s.on('browser_open', (args) => {
      if (!this.status.connected) {
        this.status.connected = true;
        this.status.port = 9222;
        this.status.headless = args.headless === true;
        if (!this.tabs.length) this.tabs.push({ id: 'T1', title: '', url: 'about:blank', page: 'about:blank' });
      }
      return structuredClone(this.status);
    });
    s.on('browser_close', () => {
      const was = this.status.connected;
      this.status.connected = false;
      this.tabs = [];
      return was ? 'browser closed' : 'the browser was not open';
    });
    s.on('browser_tabs', () => this.needRunning() ?? this.tabs.map(({ id, title, url }) => ({ id, title, url })));
    s.on('browser_new_tab', (args) => {
      const url = typeof args.url === 'string' ? args.url : 'about:blank';
      const id = `T${this.tabs.length + 1}`;
      this.tabs.push({ id, title: this.pages[url]?.title ?? '', url, page: url });
      return { id, url };
    });
    s.on('browser_close_tab', (args) => {
      this.tabs = this.tabs.filter((t) => t.id !== args.tab);
      return `closed tab ${String(args.tab)}`;
    });
    s.on('browser_navigate', (raw) => {
      const args = raw.args as { url: string; tab?: string; mode?: string };
      const tab = this.tab(args.tab);
      const before = tab.url;
      if (args.url) this.show(tab, args.url);
      return this.result(`navigated to ${tab.url}`, before, tab);
    });
    s.on('browser_snapshot', (raw) => {
      const args = raw.args as { tab?: string; diff?: boolean; max_chars?: number };
      const tab = this.tab(args.tab);
      const page = this.page(tab);
      const old = this.previous.get(tab.id);
      this.previous.set(tab.id, { url: tab.url, text: page.text });
      let diff = null;
      if (args.diff && old && old.url === tab.url) {
        const was = lines(old.text);
        const now = lines(page.text);
        diff = {
          added: now.filter((l) => !was.includes(l)),
          removed: was.filter((l) => !now.includes(l)),
          prev_max_ref: maxRef(old.text),
        };
      }
      return {
        title: page.title,
        url: tab.url,
        text: diff ? '' : page.text,
        refs: lines(page.text).filter((l) => /#e\d+/.test(l)).length,
        truncated: false,
        total_chars: page.text.length,
        diff,
        tab: tab.id,
      };
    });
    s.on('browser_act', (raw) => {
      const call = raw.args as ActCall;
      const tab = this.tab(call.tab);
      const before = tab.url;
      const handler = call.ref ? this.onAct[call.ref] : undefined;
      if (call.ref && !handler && !this.page(tab).text.includes(`#${call.ref}`))
        throw `element ${call.ref} not found; take a new snapshot`;
      const message = handler?.(call, this) ?? `${call.action} ${call.ref ?? `${call.x},${call.y}`}`;
      const result = this.result(message, before, tab);
      if (call.action === 'fill') result.value = call.value ?? '';
      if (call.x !== undefined) result.point = [call.x, call.y ?? 0];
      return result;
    });
    s.on('browser_key', (raw) => {
      const args = raw.args as { key: string; tab?: string };
      const tab = this.tab(args.tab);
      const before = tab.url;
      const handler = this.onAct[`key:${args.key}`];
      const message = handler?.({ action: 'key', value: args.key }, this) ?? `pressed ${args.key}`;
      return this.result(message, before, tab);
    });
    s.on('browser_point', (raw) => {
      const args = raw.args as { x: number; y: number };
      return { ref: 'e3', x: args.x * 2, y: args.y * 2, target: 'button "Go"', outside: false };
    });
    s.on('browser_screenshot', () => ({ base64: 'UE5H', mime: 'image/jpeg', width: 1280, height: 720 }));
    s.on('browser_text', () => 'page text');
    s.on('browser_scroll', () => 'scrolled; current vertical position 600');
    s.on('browser_eval', (raw) => {
      const args = raw.args as { expression: string; tab?: string };
      return this.onEval(args.expression, args.tab);
    });
    s.on('browser_front', (args) => `brought tab ${String(args.tab ?? this.tab(undefined).id)} to the front`);
    s.on('browser_console', () => this.console);
    s.on('browser_network', () => this.network);
  }

  /** Starts the browser as if it had been opened, showing `url`. */
  running(url = 'about:blank', page?: FakePage): this {
    this.status.connected = true;
    this.status.port = 9222;
    if (page) this.pages[url] = { ...page };
    this.tabs = [{ id: 'T1', title: this.pages[url]?.title ?? '', url, page: url }];
    return this;
  }

  page(tab: { url: string }): FakePage {
    return this.pages[tab.url] ?? { title: '', text: '' };
  }

  current(): FakePage {
    return this.page(this.tab(undefined));
  }

  show(tab: { url: string; title: string }, url: string): void {
    tab.url = url;
    tab.title = this.pages[url]?.title ?? '';
  }

  navigateCurrent(url: string): void {
    this.show(this.tab(undefined), url);
  }

  tab(id: string | undefined): BrowserTab & { page: string } {
    if (!this.status.connected) throw 'UNAVAILABLE: the browser is not running; run open first';
    const tab = id ? this.tabs.find((t) => t.id === id) : this.tabs[this.tabs.length - 1];
    if (!tab) throw 'NOT_FOUND: no tab available; run new_tab or goto first';
    return tab;
  }

  private needRunning(): undefined {
    if (!this.status.connected) throw 'UNAVAILABLE: the browser is not running; run open first';
    return undefined;
  }

  private result(message: string, before: string, tab: BrowserTab): BrowserActionResult {
    this.counter += 1;
    const console = this.actionConsole.splice(0);
    const network = this.actionNetwork.splice(0);
    return {
      message,
      url_before: before,
      url: tab.url,
      title: this.page(tab).title,
      opened_tabs: [],
      console,
      network,
      value: null,
      thumb: this.thumb,
      shot: `/home/u/.quorvik/browser-shots/${this.counter}.jpg`,
      viewport: [1280, 720],
      point: null,
    };
  }
}

/** Runs a promise to completion while moving fake timers along in small steps. */
export async function settleWithTimers<T>(
  promise: Promise<T>,
  vi: { advanceTimersByTimeAsync(ms: number): Promise<unknown> },
): Promise<T> {
  let finished = false;
  void promise.finally(() => (finished = true));
  for (let i = 0; i < 20000 && !finished; i++) await vi.advanceTimersByTimeAsync(25);
  return promise;
}
