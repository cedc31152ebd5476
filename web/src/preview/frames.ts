// The one way to make and hear a preview frame. Every frame gets an origin of its own (host
// f<n>.localhost, render checks c<n>.localhost, which the scheme ignores), so a page cannot script
// a sibling frame through `parent.frames`; a message counts only when it comes from the frame's
// own window, with the frame's own origin and our marker.
//
// Outside the desktop shell there is no preview scheme: the frame carries its page inline
// (`srcdoc`, with the bootstrap inlined) and is sandboxed without same-origin, so its origin is
// opaque ("null") and a message is recognised by its source window alone.
import { hasInternals } from '@/core/shell/internals';
import { pageLocalPreviewDoc } from './previewDocs';
import { isPreviewMessage, PREVIEW_MARKER, type PreviewMessage, type PreviewTheme } from './protocol';

export const PREVIEW_SCHEME = 'quorvikpreview';
export const PREVIEW_FRAME_SANDBOX = 'allow-scripts allow-same-origin';
/** Inline frames never get same-origin: their origin would be the application's own. */
export const INLINE_PREVIEW_FRAME_SANDBOX = 'allow-scripts';
export const INLINE_FRAME_ORIGIN = 'null';

/** The page an inline frame shows for a document that is no longer held. */
export const MISSING_PREVIEW_DOCUMENT = '<!doctype html><p>This preview is no longer in memory.</p>';

// The bootstrap script, built before the application bundle (absent only in a tree that never ran
// the preview build, where inline frames then run without it).
const BOOT_SCRIPT = Object.values(
  import.meta.glob<string>('../../dist-preview/boot.js', { query: '?raw', import: 'default', eager: true }),
)[0];

export type PreviewFrameKind = { kind: 'doc'; id: string } | { kind: 'stream' } | { kind: 'check'; id: string };

let lastFrameNumber = 0;

/** A fresh frame number: a reload never reuses a cached answer or an earlier frame's origin. */
export function nextPreviewFrameNumber(): number {
  lastFrameNumber += 1;
  return lastFrameNumber;
}

export function previewFrameOrigin(kind: PreviewFrameKind['kind'], n: number): string {
  return `${PREVIEW_SCHEME}://${kind === 'check' ? 'c' : 'f'}${n}.localhost`;
}

export function previewFrameAddress(frame: PreviewFrameKind, theme: PreviewTheme, n: number): string {
  const t = encodeURIComponent(JSON.stringify(theme));
  const origin = previewFrameOrigin(frame.kind, n);
  if (frame.kind === 'stream') return `${origin}/stream?t=${t}`;
  return `${origin}/doc/${frame.id}?t=${t}&n=${n}`;
}

/** Where a frame's page comes from: an address on the preview scheme, or the page itself. */
export type PreviewFrameSource =
  { src: string; origin: string } | { srcdoc: string; origin: typeof INLINE_FRAME_ORIGIN };

/** Whether frames carry their pages inline: outside the desktop shell no scheme serves them. */
export function previewFramesInline(): boolean {
  return !hasInternals();
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/**
 * The bootstrap as an inline script. "</script" inside it would end the element early; "<\/" means
 * the same in every place a script can hold it (strings, template texts, regular expressions).
 */
export function inlineBootScript(mode: 'doc' | 'stream', theme: PreviewTheme, bootText = BOOT_SCRIPT ?? ''): string {
  const body = bootText.replace(/<\/(script)/gi, '<\\/$1');
  return `<script data-mode="${mode}" data-theme="${escapeAttribute(JSON.stringify(theme))}">${body}</script>`;
}

/** The document with `tag` just after its doctype declaration, else at the start. */
export function insertAfterDoctype(html: string, tag: string): string {
  const doctype = html.toLowerCase().indexOf('<!doctype');
  let at = 0;
  if (doctype >= 0) {
    const close = html.indexOf('>', doctype);
    if (close >= 0) at = close + 1;
  }
  return html.slice(0, at) + tag + html.slice(at);
}

export function streamFrameSource(theme: PreviewTheme, n: number = nextPreviewFrameNumber()): PreviewFrameSource {
  if (!previewFramesInline()) {
    return { src: previewFrameAddress({ kind: 'stream' }, theme, n), origin: previewFrameOrigin('stream', n) };
  }
  const srcdoc =
    '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">' +
    inlineBootScript('stream', theme) +
    '</head><body></body></html>';
  return { srcdoc, origin: INLINE_FRAME_ORIGIN };
}

export function docFrameSource(
  id: string,
  theme: PreviewTheme,
  n: number = nextPreviewFrameNumber(),
  kind: 'doc' | 'check' = 'doc',
): PreviewFrameSource {
  if (!previewFramesInline()) {
    return { src: previewFrameAddress({ kind, id }, theme, n), origin: previewFrameOrigin(kind, n) };
  }
  const html = pageLocalPreviewDoc(id);
  if (html === undefined) return { srcdoc: MISSING_PREVIEW_DOCUMENT, origin: INLINE_FRAME_ORIGIN };
  return { srcdoc: insertAfterDoctype(html, inlineBootScript('doc', theme)), origin: INLINE_FRAME_ORIGIN };
}

export interface PreviewFrame {
  readonly element: HTMLIFrameElement;
  /** The frame's origin: its own host on the preview scheme, or "null" for an inline frame. */
  readonly origin: string;
  readonly number: number;
}

/** Makes (but does not attach) the iframe of one preview frame. */
export function createPreviewFrame(doc: Document, frame: PreviewFrameKind, theme: PreviewTheme): PreviewFrame {
  const n = nextPreviewFrameNumber();
  const source = frame.kind === 'stream' ? streamFrameSource(theme, n) : docFrameSource(frame.id, theme, n, frame.kind);
  const element = doc.createElement('iframe');
  element.referrerPolicy = 'no-referrer';
  if ('src' in source) {
    element.setAttribute('sandbox', PREVIEW_FRAME_SANDBOX);
    element.src = source.src;
  } else {
    element.setAttribute('sandbox', INLINE_PREVIEW_FRAME_SANDBOX);
    element.srcdoc = source.srcdoc;
  }
  return { element, origin: source.origin, number: n };
}

/** The message of `event` when it comes from `frame` itself; nothing otherwise. */
export function acceptPreviewMessage(event: MessageEvent, frame: PreviewFrame): PreviewMessage | undefined {
  const win = frame.element.contentWindow;
  if (!win || event.source !== win || event.origin !== frame.origin) return undefined;
  return isPreviewMessage(event.data) ? event.data : undefined;
}

/** Listens on `host` for the messages of one frame; answers the function that stops listening. */
export function listenToPreviewFrame(
  host: Window,
  frame: PreviewFrame,
  onMessage: (msg: PreviewMessage) => void,
): () => void {
  const listener = (event: MessageEvent) => {
    const msg = acceptPreviewMessage(event, frame);
    if (msg) onMessage(msg);
  };
  host.addEventListener('message', listener);
  return () => host.removeEventListener('message', listener);
}

export function postToPreviewFrame(frame: PreviewFrame, msg: { type: string } & Record<string, unknown>): void {
  const win = frame.element.contentWindow;
  if (!win) return;
  const transfer = msg.bytes instanceof ArrayBuffer ? [msg.bytes] : [];
  // An opaque origin cannot be named as a target; the window itself is the target then.
  const target = frame.origin === INLINE_FRAME_ORIGIN ? '*' : frame.origin;
  win.postMessage({ ...msg, __qv: PREVIEW_MARKER }, target, transfer);
}
