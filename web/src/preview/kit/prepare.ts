// Preview preparation: kit pages become plain documents (compiled islands, the kit scripts they
// need, their utility CSS), and the hidden render check the visualize tool runs before it answers.
import { callNative } from '@/core/host/callNative';
import { hasInternals } from '@/core/shell/internals';
import { themeCss } from '../boot/theme';
import { createPreviewFrame, listenToPreviewFrame, PREVIEW_SCHEME } from '../frames';
import { dropPreviewDoc, putPreviewDoc } from '../previewDocs';
import type { PreviewTheme } from '../protocol';
import { readPreviewTheme } from '../stageHost';
import { compileIslands, isKitPage, loadIslandCompiler } from './islands';
import { KitCssBuilder } from './kitCss';
import { UI_KIT_BUNDLES, UI_KIT_HASH, uiKitManifest, type UiKitBundle } from './manifest';

export interface KitText {
  islandError: string;
}

export type BundleLoader = (name: UiKitBundle) => Promise<string>;

/** Where a style block goes: after `<head …>`, else after `<html …>`, else after the doctype, else 0. */
export function headInsertionPoint(html: string): number {
  for (const re of [/<head\b[^>]*>/i, /<html\b[^>]*>/i, /<!doctype[^>]*>/i]) {
    const m = re.exec(html);
    if (m) return m.index + m[0].length;
  }
  return 0;
}

function insertAt(html: string, at: number, text: string): string {
  return html.slice(0, at) + text + html.slice(at);
}

/** The text of one kit bundle, from the native store in the desktop shell. */
export async function loadKitBundle(name: UiKitBundle): Promise<string> {
  if (hasInternals()) return callNative<string>('preview_kit_bundle', { name });
  const res = await fetch(`./__qv/ui/${UI_KIT_HASH}/${name}.js`);
  if (!res.ok) throw new Error(`UI kit bundle ${name} is not available (${res.status})`);
  return res.text();
}

export async function prepareKitPage(
  html: string,
  opts: { text: KitText; inlineBundles?: BundleLoader },
): Promise<string> {
  if (!isKitPage(html)) return html;
  await loadIslandCompiler();
  const page = compileIslands(html);
  let out = page ? page.html : html;
  const builder = await KitCssBuilder.create();
  const css = builder.update(out, page ? [...page.classes, ...uiKitManifest.runtimeClasses] : []);
  if (page) {
    let scripts = `<script>window.__qvKitText=${JSON.stringify(opts.text).replace(/</g, '\\u003c')};</script>`;
    for (const name of UI_KIT_BUNDLES) {
      if (!page.bundles.has(name)) continue;
      scripts += opts.inlineBundles
        ? `<script>${(await opts.inlineBundles(name)).replace(/<\/script/gi, '<\\/script')}</script>`
        : `<script src="/__qv/ui/${UI_KIT_HASH}/${name}.js"></script>`;
    }
    out = insertAt(out, page.firstAt, scripts);
  }
  return insertAt(out, headInsertionPoint(out), `<style data-qv-kit>${css.replace(/<\/style/gi, '<\\/style')}</style>`);
}

/** A standalone copy: the kit prepared (bundles inline when a loader is given) and the theme baked in. */
export async function prepareVisualDocument(
  html: string,
  theme: PreviewTheme,
  opts: { text: KitText; loadBundle?: BundleLoader },
): Promise<string> {
  let out = await prepareKitPage(html, {
    text: opts.text,
    ...(opts.loadBundle ? { inlineBundles: opts.loadBundle } : {}),
  });
  const tag = /<html\b[^>]*>/i.exec(out);
  if (tag) {
    const mode = theme.dark ? 'dark' : 'light';
    let open = tag[0].replace(/\sdata-qv-theme\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/i, '');
    open = open.replace(/\s*\/?>$/, (end) => ` data-qv-theme="${mode}"${end.trim()}`);
    out = out.slice(0, tag.index) + open + out.slice(tag.index + tag[0].length);
  }
  return insertAt(out, headInsertionPoint(out), `<style data-qv-theme-vars>${themeCss(theme, false)}</style>`);
}

/** The stage's compiler for stream frames: one builder, so the classes it has seen accumulate. */
export class KitCssCompiler {
  private builder: KitCssBuilder | undefined;
  private started = false;

  cssFor(html: string, onReady: () => void): string | undefined {
    if (!isKitPage(html)) return undefined;
    if (this.builder) {
      const page = compileIslands(html);
      return this.builder.update(
        page ? page.html : html,
        page ? [...page.classes, ...uiKitManifest.runtimeClasses] : [],
      );
    }
    if (!this.started) {
      this.started = true;
      Promise.all([KitCssBuilder.create(), loadIslandCompiler()]).then(
        ([b]) => {
          this.builder = b;
          onReady();
        },
        () => undefined,
      );
    }
    return undefined;
  }
}

const DOC_ADDRESS = new RegExp(`${PREVIEW_SCHEME}://[^/\\s]*/doc/[^\\s"')]*`, 'g');
const CHECK_TIMEOUT_MS = 5000;
const CHECK_SETTLE_MS = 600;
let checkCounter = 0;

/**
 * Renders a page in a hidden frame and answers what went wrong there: "[kind] message (line n)"
 * per reported error, empty when it rendered cleanly. Never throws.
 */
export async function renderCheckVisual(html: string, doc: Document = document): Promise<string[]> {
  checkCounter += 1;
  const id = `chk_${Date.now().toString(36)}_${checkCounter}`;
  try {
    await putPreviewDoc(id, await prepareKitPage(html, { text: { islandError: 'Island error' } }));
  } catch (_) {
    return [];
  }
  const frame = createPreviewFrame(doc, { kind: 'check', id }, readPreviewTheme(doc.documentElement));
  const el = frame.element;
  el.setAttribute('aria-hidden', 'true');
  el.tabIndex = -1;
  el.style.cssText =
    'position:fixed;left:-10000px;top:0;width:800px;height:600px;visibility:hidden;pointer-events:none;border:0';
  const problems: string[] = [];
  return new Promise<string[]>((resolve) => {
    let settle: ReturnType<typeof setTimeout> | undefined;
    let stop: () => void = () => undefined;
    const finish = () => {
      stop();
      clearTimeout(deadline);
      if (settle !== undefined) clearTimeout(settle);
      el.remove();
      dropPreviewDoc(id);
      resolve(problems);
    };
    const deadline = setTimeout(finish, CHECK_TIMEOUT_MS);
    stop = listenToPreviewFrame(doc.defaultView ?? window, frame, (msg) => {
      if (msg.type === 'bridge' && msg.ok === false) finish();
      else if (msg.type === 'error') {
        const line = typeof msg.line === 'number' && msg.line > 0 ? ` (line ${msg.line})` : '';
        const message = String(msg.message ?? '').replace(DOC_ADDRESS, 'document');
        problems.push(`[${String(msg.kind)}] ${message}${line}`);
      } else if (msg.type === 'loaded' && settle === undefined) settle = setTimeout(finish, CHECK_SETTLE_MS);
    });
    (doc.body ?? doc.documentElement).appendChild(el);
  });
}
