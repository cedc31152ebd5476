/**
 * The frame host under the visual pane: preview frames of the current source, the front one shown
 * over the previous one while it fades in, stream pushes coalesced by a throttle, and each frame's
 * messages turned into the owner's callbacks. Frames are made and heard only through the preview
 * frame helpers, so every frame has its own origin and a message counts only from its own window.
 */
import {
  createPreviewFrame,
  listenToPreviewFrame,
  postToPreviewFrame,
  type PreviewFrame,
} from '../../../preview/frames';
import { isKitPage } from '../../../preview/kit/islands';
import { prepareKitPage } from '../../../preview/kit/prepare';
import { putPreviewDoc } from '../../../preview/previewDocs';
import type { PreviewMessage, PreviewTheme } from '../../../preview/protocol';
import { allowedPreviewPaths, type FileDataMessage } from '../../../preview/stageHost';
import type { VisualError } from './visualState';
import { streamPushInterval, type VisualSource } from './visualModel';

export const FRONT_FALLBACK_MS = 2500;
export const BACK_REMOVE_MS = 220;

export interface FileRequest {
  id: unknown;
  path: string;
  kind: 'bytes' | 'text' | 'stat';
  lines?: unknown;
}

export type FileAction =
  | { action: 'open'; path: string; line?: number }
  | { action: 'menu'; path: string; line?: number; x: number; y: number };

export interface StageCallbacks {
  onError?(docId: string, error: VisualError): void;
  onOpenUrl?(url: string): void;
  onFileRequest?(request: FileRequest, html: string): Promise<FileDataMessage>;
  onFileAction?(action: FileAction): void;
  onPageMessage?(message: { data: PreviewMessage; anchor?: { x: number; y: number; w: number; h: number } }): void;
  onLoaded?(post: (msg: { type: string } & Record<string, unknown>) => void): void;
  /** The sandbox could not be secured: nothing may be rendered. */
  onBlocked?(): void;
}

export interface StageOptions {
  /** Utility CSS for a streamed kit page; undefined until the compiler is loaded (then `onReady`). */
  cssFor?(html: string, onReady: () => void): string | undefined;
  /** Prepares a document before it goes to the preview store. */
  prepare?(html: string): Promise<string>;
  store?(docId: string, html: string): Promise<void>;
  islandErrorText?: string;
  now?(): number;
}

interface StageFrame {
  id: number;
  kind: 'stream' | 'doc';
  key: string;
  docId?: string;
  html: string;
  frame: PreviewFrame;
  ready: boolean;
  painted: boolean;
  /** A document frame whose page has finished loading. */
  loaded: boolean;
  sent?: string;
  scrollY?: number;
  stop(): void;
}

const SCRIPT_BLOCK = /<script\b[\s\S]*?(?:<\/script\s*>|$)/gi;

/** A streamed page never runs scripts while it is being written. */
export function sanitizeStreamHtml(html: string): string {
  return html.replace(SCRIPT_BLOCK, '');
}

export class StageController {
  private frames: StageFrame[] = [];
  private front: number | undefined;
  private back: number | undefined;
  private nextId = 1;
  private streamText = '';
  private pushTimer: ReturnType<typeof setTimeout> | undefined;
  private lastPush = -Infinity;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private source: VisualSource | undefined;
  private disposed = false;
  private blocked = false;

  constructor(
    private readonly container: HTMLElement,
    private theme: PreviewTheme,
    private callbacks: StageCallbacks,
    private readonly options: StageOptions = {},
  ) {}

  setCallbacks(callbacks: StageCallbacks): void {
    this.callbacks = callbacks;
  }

  private get win(): Window {
    return this.container.ownerDocument.defaultView ?? window;
  }

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  private later(ms: number, fn: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(timer);
  }

  frameElements(): HTMLIFrameElement[] {
    return this.frames.map((f) => f.frame.element);
  }

  frontFrame(): HTMLIFrameElement | undefined {
    return this.frames.find((f) => f.id === this.front)?.frame.element;
  }

  setSource(source: VisualSource | undefined): void {
    if (this.disposed || this.blocked) return;
    this.source = source;
    if (!source) {
      for (const f of [...this.frames]) this.remove(f);
      this.front = undefined;
      this.back = undefined;
      return;
    }
    if (source.kind === 'stream') {
      this.streamText = source.html;
      if (this.frames.some((f) => f.kind === 'stream' && f.key === source.key)) {
        this.schedulePush();
        return;
      }
      for (const f of [...this.frames]) if (f.id !== this.front) this.remove(f);
      this.add('stream', source.key, source.html);
      return;
    }
    const existing = this.frames.find((f) => f.docId === source.docId);
    if (!existing) {
      void this.addDoc(source);
      return;
    }
    // Going back to a version whose frame is still here (the one being replaced, or the front
    // itself): that frame shows it again, and a newer one still loading is dropped.
    for (const f of [...this.frames]) if (f !== existing && f.id !== this.front && f.id !== this.back) this.remove(f);
    if (existing.id === this.front) return;
    if (existing.loaded) this.showLoaded(existing);
    else this.later(FRONT_FALLBACK_MS, () => this.bringToFront(existing.id));
  }

  /** Whether a frame shows what the current source asks for. */
  private isCurrent(rec: StageFrame): boolean {
    const source = this.source;
    if (!source) return false;
    return source.kind === 'doc' ? rec.docId === source.docId : rec.kind === 'stream' && rec.key === source.key;
  }

  private showLoaded(rec: StageFrame): void {
    this.bringToFront(rec.id);
    if (this.front === rec.id && this.isCurrent(rec))
      this.callbacks.onLoaded?.((m) => postToPreviewFrame(rec.frame, m));
  }

  setTheme(theme: PreviewTheme): void {
    if (JSON.stringify(theme) === JSON.stringify(this.theme)) return;
    this.theme = theme;
    for (const f of this.frames) postToPreviewFrame(f.frame, { type: 'theme', theme });
  }

  /** Posts to the front frame. */
  post(msg: { type: string } & Record<string, unknown>): void {
    const f = this.frames.find((x) => x.id === this.front);
    if (f) postToPreviewFrame(f.frame, msg);
  }

  dispose(): void {
    this.disposed = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.pushTimer) clearTimeout(this.pushTimer);
    for (const f of [...this.frames]) this.remove(f);
  }

  private async addDoc(source: Extract<VisualSource, { kind: 'doc' }>): Promise<void> {
    const prepare =
      this.options.prepare ??
      ((html: string) => prepareKitPage(html, { text: { islandError: this.options.islandErrorText ?? '' } }));
    const store = this.options.store ?? putPreviewDoc;
    try {
      await store(source.docId, await prepare(source.html));
    } catch (error) {
      this.callbacks.onError?.(source.docId, {
        kind: 'host',
        message: error instanceof Error ? error.message : String(error),
      });
      return;
    }
    // The source moved on while the document was prepared.
    if (this.disposed || this.source?.kind !== 'doc' || this.source.docId !== source.docId) return;
    if (this.frames.some((f) => f.docId === source.docId)) return;
    const rec = this.add('doc', source.key, source.html, source.docId);
    if (this.front === undefined) this.bringToFront(rec.id);
    else this.later(FRONT_FALLBACK_MS, () => this.bringToFront(rec.id));
  }

  private add(kind: 'stream' | 'doc', key: string, html: string, docId?: string): StageFrame {
    const doc = this.container.ownerDocument;
    const frame = createPreviewFrame(
      doc,
      kind === 'doc' ? { kind: 'doc', id: docId! } : { kind: 'stream' },
      this.theme,
    );
    const el = frame.element;
    el.title = 'visual';
    el.dataset.kind = kind;
    el.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;border:0;opacity:0';
    const rec: StageFrame = {
      id: this.nextId++,
      kind,
      key,
      html,
      frame,
      ready: false,
      painted: false,
      loaded: false,
      stop: () => undefined,
      ...(docId ? { docId } : {}),
    };
    rec.stop = listenToPreviewFrame(this.win, frame, (msg) => this.onMessage(rec, msg));
    this.frames.push(rec);
    this.container.appendChild(el);
    this.paint();
    return rec;
  }

  private remove(rec: StageFrame): void {
    rec.stop();
    rec.frame.element.remove();
    this.frames = this.frames.filter((f) => f !== rec);
    if (this.back === rec.id) this.back = undefined;
    if (this.front === rec.id) this.front = undefined;
  }

  private paint(): void {
    for (const f of this.frames) {
      const el = f.frame.element;
      const isFront = f.id === this.front;
      el.dataset.front = isFront ? 'true' : 'false';
      el.style.opacity = isFront || f.id === this.back ? '1' : '0';
      el.style.zIndex = isFront ? '2' : f.id === this.back ? '1' : '0';
      el.style.transition = isFront ? 'opacity 180ms ease-out' : '';
    }
  }

  private bringToFront(id: number): void {
    if (this.front === id) return;
    const rec = this.frames.find((f) => f.id === id);
    // A frame the source has moved away from (a late paint or load) never covers the one asked for.
    if (!rec || !this.isCurrent(rec)) return;
    const old = this.frames.find((f) => f.id === this.front);
    if (old?.scrollY !== undefined) postToPreviewFrame(rec.frame, { type: 'restore', y: old.scrollY });
    this.back = old?.id;
    this.front = id;
    this.paint();
    // Frames added after this moment (a newer stream) are not this change's to remove.
    const behind = this.frames.filter((f) => f.id !== id);
    this.later(BACK_REMOVE_MS, () => {
      for (const f of behind) if (f.id !== this.front && !this.isCurrent(f) && this.frames.includes(f)) this.remove(f);
      this.paint();
    });
  }

  private schedulePush(): void {
    if (this.pushTimer) return;
    const wait = Math.max(0, this.lastPush + streamPushInterval(this.streamText.length) - this.now());
    this.pushTimer = setTimeout(() => {
      this.pushTimer = undefined;
      if (!this.disposed) this.push();
    }, wait);
  }

  private push(only?: StageFrame): void {
    const text = this.streamText;
    const targets = (only ? [only] : this.frames).filter((f) => f.kind === 'stream' && f.ready && f.sent !== text);
    if (targets.length === 0) return;
    const css = this.options.cssFor?.(text, () => {
      // The compiler arrived: the same text again, now with its styles.
      for (const f of this.frames) delete f.sent;
      this.schedulePush();
    });
    const paint = css !== undefined || !isKitPage(text);
    this.lastPush = this.now();
    for (const f of targets) {
      f.sent = text;
      postToPreviewFrame(f.frame, { type: 'stream', html: sanitizeStreamHtml(text), css: css ?? '', paint });
    }
  }

  private allowed(rec: StageFrame, path: unknown): path is string {
    const html = rec.kind === 'stream' ? this.streamText : rec.html;
    return typeof path === 'string' && allowedPreviewPaths(html).has(path);
  }

  private anchor(rec: StageFrame, msg: PreviewMessage): { x: number; y: number; w: number; h: number } | undefined {
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
    const x = num(msg.x);
    const y = num(msg.y);
    if (x === undefined || y === undefined) return undefined;
    const frameBox = rec.frame.element.getBoundingClientRect();
    const stageBox = this.container.getBoundingClientRect();
    return {
      x: x + frameBox.left - stageBox.left,
      y: y + frameBox.top - stageBox.top,
      w: num(msg.w) ?? 0,
      h: num(msg.h) ?? 0,
    };
  }

  private replay(type: string, msg: PreviewMessage): void {
    const doc = this.container.ownerDocument;
    const win = this.win;
    // Open host menus close on these, as if the press had landed on the page itself.
    if (type === 'escape') doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    else if (type === 'click') doc.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    else {
      const Pointer = (win as Window & { PointerEvent?: typeof PointerEvent }).PointerEvent;
      const pointerType = typeof msg.pointerType === 'string' ? msg.pointerType : 'mouse';
      const event = Pointer
        ? new Pointer('pointerdown', { bubbles: true, pointerType })
        : new MouseEvent('pointerdown', { bubbles: true });
      doc.body.dispatchEvent(event);
    }
  }

  private onMessage(rec: StageFrame, msg: PreviewMessage): void {
    if (this.disposed || !this.frames.includes(rec)) return;
    switch (msg.type) {
      case 'bridge':
        if (msg.ok === false) {
          this.blocked = true;
          for (const f of [...this.frames]) this.remove(f);
          this.callbacks.onBlocked?.();
        }
        return;
      case 'ready':
        rec.ready = true;
        if (rec.kind === 'stream') {
          this.push(rec);
          this.later(FRONT_FALLBACK_MS, () => {
            if (!rec.painted) this.bringToFront(rec.id);
          });
        }
        return;
      case 'painted':
        if (rec.kind === 'stream') {
          rec.painted = true;
          this.bringToFront(rec.id);
        }
        return;
      case 'loaded':
        if (rec.kind === 'doc') {
          rec.loaded = true;
          this.showLoaded(rec);
        }
        return;
      case 'scroll':
        if (typeof msg.y === 'number') rec.scrollY = msg.y;
        return;
      case 'error':
        if (rec.docId)
          this.callbacks.onError?.(rec.docId, {
            kind: typeof msg.kind === 'string' && msg.kind ? msg.kind : 'js',
            message: typeof msg.message === 'string' ? msg.message : String(msg.message ?? ''),
            ...(typeof msg.source === 'string' ? { source: msg.source } : {}),
            ...(typeof msg.line === 'number' ? { line: msg.line } : {}),
          });
        return;
      case 'open':
        if (typeof msg.url === 'string') this.callbacks.onOpenUrl?.(msg.url);
        return;
      case 'pointerdown':
      case 'click':
      case 'escape':
        this.replay(msg.type, msg);
        return;
      case 'file-request':
        void this.answerFile(rec, msg);
        return;
      case 'file-open':
      case 'file-menu': {
        if (!this.allowed(rec, msg.path)) return;
        const line = typeof msg.line === 'number' && msg.line > 0 ? msg.line : undefined;
        if (msg.type === 'file-open') {
          this.callbacks.onFileAction?.({ action: 'open', path: msg.path, ...(line ? { line } : {}) });
          return;
        }
        const at = this.anchor(rec, msg) ?? { x: 0, y: 0 };
        this.callbacks.onFileAction?.({ action: 'menu', path: msg.path, ...(line ? { line } : {}), x: at.x, y: at.y });
        return;
      }
      default:
        if (rec.kind === 'doc' && rec.id === this.front) {
          const anchor = this.anchor(rec, msg);
          this.callbacks.onPageMessage?.({ data: msg, ...(anchor ? { anchor } : {}) });
        }
    }
  }

  private async answerFile(rec: StageFrame, msg: PreviewMessage): Promise<void> {
    const id = msg.id;
    const missing: FileDataMessage = { type: 'file-data', id: Number(id), ok: false, reason: 'missing' };
    let answer = missing;
    const handler = this.callbacks.onFileRequest;
    if (handler && this.allowed(rec, msg.path)) {
      const kind = msg.kind === 'bytes' || msg.kind === 'text' ? msg.kind : 'stat';
      try {
        answer = await handler(
          { id, path: msg.path, kind, ...(msg.lines !== undefined ? { lines: msg.lines } : {}) },
          rec.kind === 'stream' ? this.streamText : rec.html,
        );
      } catch {
        answer = missing;
      }
    }
    // A late answer for a frame that has gone is dropped.
    if (this.disposed || !this.frames.includes(rec)) return;
    const { type: _type, ...rest } = answer;
    postToPreviewFrame(rec.frame, { type: 'file-data', ...rest });
  }
}
