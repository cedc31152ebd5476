// The one way to make and hear a preview frame. Every frame gets an origin of its own (host
// f<n>.localhost, render checks c<n>.localhost, which the scheme ignores), so a page cannot script
// a sibling frame through `parent.frames`; a message counts only when it comes from the frame's
// own window, with the frame's own origin and our marker.
import { isPreviewMessage, PREVIEW_MARKER, type PreviewMessage, type PreviewTheme } from './protocol';

export const PREVIEW_SCHEME = 'quorvikpreview';
export const PREVIEW_FRAME_SANDBOX = 'allow-scripts allow-same-origin';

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

export interface PreviewFrame {
  readonly element: HTMLIFrameElement;
  readonly origin: string;
  readonly number: number;
}

/** Makes (but does not attach) the iframe of one preview frame. */
export function createPreviewFrame(doc: Document, frame: PreviewFrameKind, theme: PreviewTheme): PreviewFrame {
  const n = nextPreviewFrameNumber();
  const element = doc.createElement('iframe');
  element.setAttribute('sandbox', PREVIEW_FRAME_SANDBOX);
  element.referrerPolicy = 'no-referrer';
  element.src = previewFrameAddress(frame, theme, n);
  return { element, origin: previewFrameOrigin(frame.kind, n), number: n };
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
  win.postMessage({ ...msg, __qv: PREVIEW_MARKER }, frame.origin, transfer);
}
