// The script every preview frame runs before the page's own: cuts the command channel, applies
// the theme, keeps the frame from navigating, reports to its host and renders streamed pages.
import { PREVIEW_ERROR_MAX_CHARS, PREVIEW_ERRORS_PER_FRAME, PREVIEW_MARKER, type PreviewTheme } from '../protocol';
import { startBoard } from './board';
import { alignTable, sizeSvgs } from './layout';
import { LocalFiles } from './localFiles';
import { renderStreamHtml } from './morph';
import { teardownBridge } from './teardown';
import { applyTheme, parseTheme } from './theme';

type Msg = Record<string, unknown>;

export function startPreviewFrame(win: Window, script: HTMLScriptElement | null): void {
  const bridgeDown = teardownBridge(win as unknown as Record<string, unknown>);
  const doc = win.document;
  const post = (msg: Msg): void => {
    try {
      msg.__qv = PREVIEW_MARKER;
      win.parent.postMessage(msg, '*');
    } catch {
      // a parent that is gone hears nothing
    }
  };
  post({ type: 'bridge', ok: bridgeDown });

  const mode = script && script.getAttribute('data-mode') === 'stream' ? 'stream' : 'doc';
  let theme: PreviewTheme | undefined;
  try {
    theme = parseTheme(new URLSearchParams(win.location.search).get('t'));
  } catch {
    theme = undefined;
  }
  if (!theme && script) theme = parseTheme(script.getAttribute('data-theme'));
  const label = (name: string, fallback: string): string =>
    (theme && theme.text && typeof theme.text[name] === 'string' && theme.text[name]) || fallback;
  if (theme) applyTheme(doc, theme);

  const files = new LocalFiles(doc, post, label);
  const board = startBoard(win, doc, post);
  const layout = (): void => {
    for (const t of Array.prototype.slice.call(doc.querySelectorAll('table')) as HTMLTableElement[]) alignTable(win, t);
    try {
      files.fill();
    } catch {
      // the rest still runs
    }
    sizeSvgs(win, doc);
    try {
      board.layout();
    } catch {
      // a board pass that fails leaves the page as it is
    }
  };

  // Links never navigate the frame: web and mail links go to the host.
  const handOff = (raw: string): void => {
    let url = '';
    try {
      url = new URL(raw, doc.baseURI).href;
    } catch {
      return;
    }
    if (/^(https?|mailto):/i.test(url)) post({ type: 'open', url });
  };
  doc.addEventListener(
    'click',
    (e) => {
      const target = e.target as Element | null;
      if (!target || typeof target.closest !== 'function') return;
      if (board.click(target, e)) return;
      const local = LocalFiles.targetOf(target);
      if (local) {
        e.preventDefault();
        if (local.card && local.card.hasAttribute('missing')) return;
        if (local.menu) {
          const r = local.menu.getBoundingClientRect();
          post({
            type: 'file-menu',
            path: local.path,
            line: local.line,
            x: r.left,
            y: r.bottom,
            w: r.width,
            h: r.height,
          });
        } else {
          post({ type: 'file-open', path: local.path, line: local.line });
        }
        return;
      }
      const a = target.closest('a[href]');
      const href = a ? a.getAttribute('href') || '' : '';
      if (!a || href.charAt(0) === '#') return;
      e.preventDefault();
      handOff(href);
    },
    true,
  );
  doc.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape') post({ type: 'escape' });
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const target = e.target as Element | null;
      if (!target || !target.matches || !target.matches('qv-file') || target.hasAttribute('missing')) return;
      e.preventDefault();
      post({
        type: 'file-open',
        path: target.getAttribute('path') || '',
        line: Number(target.getAttribute('line')) || 0,
      });
    },
    true,
  );
  try {
    (win as unknown as { open: (u?: string) => null }).open = (u?: string) => {
      if (u) handOff(String(u));
      return null;
    };
  } catch {
    // a locked window.open is covered by the policy
  }
  doc.addEventListener(
    'pointerdown',
    (e) => post({ type: 'pointerdown', button: e.button, pointerType: e.pointerType || 'mouse' }),
    true,
  );
  doc.addEventListener('click', (e) => post({ type: 'click', button: e.button }), true);

  if (mode === 'doc') watchErrors(win, post);

  // Host to frame.
  let paintAsked = false;
  let painted = false;
  win.addEventListener('message', (e: MessageEvent) => {
    const data = e.data as Msg | null;
    if (e.source !== win.parent || !data || typeof data !== 'object' || data.__qv !== PREVIEW_MARKER) return;
    switch (data.type) {
      case 'theme': {
        const t = parseTheme(JSON.stringify(data.theme));
        if (t) {
          theme = t;
          applyTheme(doc, t);
        }
        break;
      }
      case 'restore': {
        const y = Number(data.y) || 0;
        if (y === 0) break;
        const go = () => win.scrollTo(0, y);
        go();
        win.setTimeout(go, 250);
        win.setTimeout(go, 800);
        break;
      }
      case 'stream': {
        if (mode !== 'stream' || typeof data.html !== 'string') break;
        const el = doc.scrollingElement || doc.documentElement;
        const atBottom = el.scrollTop > 0 && el.scrollHeight - el.scrollTop - el.clientHeight <= 8;
        renderStreamHtml(doc, data.html, typeof data.css === 'string' ? data.css : undefined);
        layout();
        if (atBottom) el.scrollTop = el.scrollHeight;
        if (data.paint === true && !paintAsked) {
          paintAsked = true;
          const report = () => {
            if (painted) return;
            painted = true;
            post({ type: 'painted' });
          };
          win.setTimeout(report, 120);
          if (typeof win.requestAnimationFrame === 'function') {
            win.requestAnimationFrame(() => win.requestAnimationFrame(report));
          }
        }
        break;
      }
      case 'file-data':
        files.answer(data);
        break;
      default:
        board.message(data);
        break;
    }
  });

  let scrollTimer = 0;
  win.addEventListener('scroll', () => {
    win.clearTimeout(scrollTimer);
    scrollTimer = win.setTimeout(() => post({ type: 'scroll', y: Math.round(win.scrollY) }), 120);
  });

  const onReady = (): void => {
    post({ type: 'ready', mode });
    if (mode !== 'doc') return;
    layout();
    board.ready();
    if (typeof MutationObserver !== 'function' || !doc.body) return;
    let queued = false;
    new MutationObserver(() => {
      if (queued) return;
      queued = true;
      const run = () => {
        queued = false;
        layout();
      };
      if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(run);
      else win.setTimeout(run, 16);
    }).observe(doc.body, { childList: true, subtree: true });
  };
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', onReady);
  else onReady();
  win.addEventListener('load', () => {
    post({ type: 'loaded', mode });
    if (mode === 'doc') board.loaded();
  });
}

function describe(value: unknown): string {
  if (value instanceof Error) return value.stack || value.message;
  if (typeof value === 'object' && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function watchErrors(win: Window, post: (msg: Msg) => void): void {
  let count = 0;
  const report = (kind: string, message: string, extra?: Msg): void => {
    if (count >= PREVIEW_ERRORS_PER_FRAME) return;
    count++;
    post({ type: 'error', kind, message: message.slice(0, PREVIEW_ERROR_MAX_CHARS), ...(extra || {}) });
  };
  win.addEventListener(
    'error',
    (e: Event) => {
      const target = e.target as Element | null;
      if (target && target !== (win as unknown) && target.nodeType === 1) {
        const src = target.getAttribute('src') || target.getAttribute('href') || '';
        report('resource', 'Failed to load ' + target.tagName.toLowerCase() + ' ' + src);
        return;
      }
      const ev = e as ErrorEvent;
      const message = ev.message || (ev.error && (ev.error as Error).message) || 'Script error';
      report('js', message, { source: ev.filename || '', line: ev.lineno || 0, col: ev.colno || 0 });
    },
    true,
  );
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    const r = e.reason as { stack?: string; message?: string } | undefined;
    report('promise', (r && (r.stack || r.message)) || String(e.reason));
  });
  win.document.addEventListener('securitypolicyviolation', (e: SecurityPolicyViolationEvent) => {
    report('csp', 'Blocked by the preview policy: ' + (e.blockedURI || 'inline') + ' (' + e.effectiveDirective + ')');
  });
  const con = (win as unknown as { console: Console }).console;
  const previous = con.error;
  con.error = function (...args: unknown[]) {
    report('console', args.map(describe).join(' '));
    return previous.apply(con, args);
  };
}
