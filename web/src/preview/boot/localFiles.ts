// Local files inside a preview frame: cards, excerpts and media are filled with what the host
// reads for them; the frame itself never reads a file.
import { localSignature } from './morph';

export type FileKind = 'stat' | 'text' | 'bytes';

export interface FileAnswer {
  ok: boolean;
  reason?: string;
  text?: string;
  from?: number;
  url?: string;
}

type Post = (msg: Record<string, unknown>) => void;
type Entry = { done: false; waiting: ((a: FileAnswer) => void)[] } | { done: true; value: FileAnswer };

export class LocalFiles {
  private cache = new Map<string, Entry>();
  private open = new Map<number, string>();
  private counter = 0;

  constructor(
    private readonly doc: Document,
    private readonly post: Post,
    private readonly label: (name: string, fallback: string) => string,
  ) {}

  request(path: string, kind: FileKind, lines: string, cb: (a: FileAnswer) => void): void {
    const key = kind + '|' + path + '|' + lines;
    const entry = this.cache.get(key);
    if (entry && entry.done) return guarded(cb, entry.value);
    if (entry) {
      entry.waiting.push(cb);
      return;
    }
    this.cache.set(key, { done: false, waiting: [cb] });
    const id = ++this.counter;
    this.open.set(id, key);
    this.post({ type: 'file-request', id, path, kind, lines });
  }

  /** A `file-data` answer from the host. */
  answer(msg: Record<string, unknown>): void {
    const key = this.open.get(Number(msg.id));
    if (key === undefined) return;
    this.open.delete(Number(msg.id));
    const entry = this.cache.get(key);
    const value: FileAnswer = { ok: msg.ok === true };
    if (!value.ok) value.reason = typeof msg.reason === 'string' ? msg.reason : 'missing';
    if (typeof msg.text === 'string') value.text = msg.text;
    if (typeof msg.from === 'number') value.from = msg.from;
    if (value.ok && msg.bytes) {
      try {
        const mime = typeof msg.mime === 'string' && msg.mime ? msg.mime : 'application/octet-stream';
        value.url = URL.createObjectURL(new Blob([msg.bytes as ArrayBuffer], { type: mime }));
      } catch {
        value.ok = false;
        value.reason = 'missing';
      }
    }
    this.cache.set(key, { done: true, value });
    if (entry && !entry.done) for (const cb of entry.waiting) guarded(cb, value);
  }

  /** Fills every card, excerpt and local media element not yet filled. */
  fill(): void {
    const all = (sel: string) => Array.prototype.slice.call(this.doc.querySelectorAll(sel)) as HTMLElement[];
    for (const el of all('qv-code')) this.fillExcerpt(el);
    for (const el of all('qv-file')) this.fillCard(el, el.closest('qv-code') === null);
    for (const el of all('[data-qv-src],[data-qv-poster]')) this.bindMedia(el);
  }

  private fillCard(card: HTMLElement, stat: boolean): void {
    const sig = localSignature(card);
    if (card.hasAttribute('data-qv-filled') && card.getAttribute('data-qv-sig') === sig) return;
    const path = (card.getAttribute('path') || '').trim();
    const line = (card.getAttribute('line') || '').trim();
    const slash = path.lastIndexOf('/');
    const name = this.doc.createElement('span');
    name.className = 'qv-file-name';
    name.textContent = path.slice(slash + 1) + (line ? ':' + line : '');
    const dir = this.doc.createElement('span');
    dir.className = 'qv-file-dir';
    dir.textContent = slash > 0 ? path.slice(0, slash) : '';
    const more = this.doc.createElement('button');
    more.className = 'qv-file-more';
    more.type = 'button';
    more.textContent = '\u22ef';
    more.setAttribute('aria-label', this.label('file-more', 'More'));
    card.textContent = '';
    card.appendChild(name);
    card.appendChild(dir);
    card.appendChild(more);
    card.title = path;
    card.setAttribute('role', 'link');
    card.tabIndex = 0;
    card.setAttribute('data-qv-filled', '');
    card.setAttribute('data-qv-sig', sig);
    card.removeAttribute('missing');
    card.removeAttribute('toolarge');
    if (!stat || !path) return;
    this.request(path, 'stat', '', (a) => {
      if (!a.ok) card.setAttribute(a.reason === 'toolarge' ? 'toolarge' : 'missing', '');
    });
  }

  private fillExcerpt(box: HTMLElement): void {
    const sig = localSignature(box);
    if (box.hasAttribute('data-qv-filled') && box.getAttribute('data-qv-sig') === sig) return;
    const path = (box.getAttribute('path') || '').trim();
    const lines = (box.getAttribute('lines') || '').trim();
    const first = /\d+/.exec(lines);
    const card = this.doc.createElement('qv-file');
    card.setAttribute('path', path);
    if (first) card.setAttribute('line', first[0]);
    const pre = this.doc.createElement('pre');
    box.textContent = '';
    box.appendChild(card);
    box.appendChild(pre);
    box.setAttribute('data-qv-filled', '');
    box.setAttribute('data-qv-sig', sig);
    this.fillCard(card, false);
    this.request(path, 'text', lines, (a) => {
      if (a.ok && typeof a.text === 'string') {
        const rows = a.text.split('\n');
        if (rows.length > 0 && rows[rows.length - 1] === '') rows.pop();
        const from = a.from || 1;
        rows.forEach((row, k) => {
          const span = this.doc.createElement('span');
          span.setAttribute('data-n', String(from + k));
          span.textContent = row + '\n';
          pre.appendChild(span);
        });
      } else {
        card.setAttribute(a.reason === 'toolarge' ? 'toolarge' : 'missing', '');
        if (pre.parentNode) pre.parentNode.removeChild(pre);
      }
      box.setAttribute('loaded', '');
    });
  }

  private bindMedia(el: HTMLElement): void {
    for (const [attr, prop] of [
      ['data-qv-src', 'src'],
      ['data-qv-poster', 'poster'],
    ] as const) {
      const path = (el.getAttribute(attr) || '').trim();
      if (!path || el.getAttribute('data-qv-bound') === attr + ':' + path) continue;
      el.setAttribute('data-qv-bound', attr + ':' + path);
      this.request(path, 'bytes', '', (a) => {
        if (a.ok && a.url) {
          el.setAttribute(prop, a.url);
          const parent = el.parentElement as HTMLMediaElement | null;
          if (el.tagName.toLowerCase() === 'source' && parent && typeof parent.load === 'function') parent.load();
          return;
        }
        if (prop !== 'src' || !el.parentNode) return;
        const card = this.doc.createElement('qv-file');
        card.setAttribute('path', path);
        card.setAttribute('block', '');
        el.parentNode.replaceChild(card, el);
        this.fillCard(card, false);
        card.setAttribute(a.reason === 'toolarge' ? 'toolarge' : 'missing', '');
      });
    }
  }

  /** The local target of a click, if any: a card, a qv-file: link or a local image. */
  static targetOf(start: Element): { path: string; line: number; card?: Element; menu?: Element } | null {
    const card = start.closest('qv-file');
    if (card) {
      const menu = start.closest('.qv-file-more') || undefined;
      return { path: card.getAttribute('path') || '', line: Number(card.getAttribute('line')) || 0, card, menu };
    }
    const link = start.closest('a[href]');
    const href = link ? link.getAttribute('href') || '' : '';
    if (href.indexOf('qv-file:') === 0) {
      const m = /^(.*?)(?:#L(\d+))?$/.exec(href.slice(8)) as RegExpExecArray;
      return { path: m[1] || '', line: Number(m[2]) || 0 };
    }
    const img = start.closest('img[data-qv-src]');
    if (img) return { path: img.getAttribute('data-qv-src') || '', line: 0 };
    return null;
  }
}

function guarded(cb: (a: FileAnswer) => void, value: FileAnswer): void {
  try {
    cb(value);
  } catch {
    // one failing callback never stops the rest
  }
}
