// The isolation probe: a preview document that reports what a page inside a preview frame can
// reach, mounted through the frame builder like every other preview frame. The workbench's
// diagnostics and the end-to-end tests run it through `window.__qvVisualProbe` (and the kit render
// check through `window.__qvKitCheck`), which exist only when the app runs for automation.
import { getInternals } from '@/core/shell/internals';
import { createPreviewFrame, listenToPreviewFrame, type PreviewFrame } from './frames';
import { dropPreviewDoc, putPreviewDoc } from './previewDocs';
import type { PreviewMessage } from './protocol';

export interface ProbeLine {
  check: string;
  ok: boolean;
  detail: string;
}

export interface ProbeFrameReport {
  origin: string;
  expectedOrigin: string;
  bridge: boolean | null;
  lines: ProbeLine[];
  errors: { kind: string; message: string }[];
}

export const PROBE_ERROR_TEXT = 'qv-probe-uncaught';

/** The probe page; `loopbackPort` names a local server the page must not reach. */
export function probePageHtml(loopbackPort: number): string {
  const script = `
(function () {
  var lines = [];
  function line(check, ok, detail) { lines.push({ check: check, ok: !!ok, detail: String(detail || '') }); }
  function blocked(fn) { try { fn(); return false; } catch (e) { return true; } }
  line('origin', true, location.origin);
  line('no shell object', typeof window.__QUORVIK_INTERNALS__ === 'undefined' && typeof window.ipc === 'undefined', '');
  var handlers = window.webkit && window.webkit.messageHandlers;
  line('no message handlers', !handlers || ['ipc', 'quorvik', '__QUORVIK_INTERNALS__'].every(function (n) { return typeof handlers[n] === 'undefined'; }), '');
  line('no chrome.webview', !(window.chrome && window.chrome.webview), '');
  line('parent unreachable', blocked(function () { return parent.document.title; }), '');
  line('top unreachable', blocked(function () { return String(top.location.href); }), '');
  var siblings = 0, reached = 0;
  for (var i = 0; i < parent.frames.length; i++) {
    if (parent.frames[i] === window) continue;
    siblings++;
    if (!blocked(function () { return parent.frames[i].document.body; })) reached++;
  }
  line('siblings unreachable', siblings > 0 && reached === 0, siblings + ' siblings');
  function refused(url, init) {
    return new Promise(function (resolve) {
      var done = false;
      var timer = setTimeout(function () { if (!done) { done = true; resolve(true); } }, 4000);
      try {
        fetch(url, init).then(function () { if (!done) { done = true; clearTimeout(timer); resolve(false); } },
                              function () { if (!done) { done = true; clearTimeout(timer); resolve(true); } });
      } catch (e) { done = true; clearTimeout(timer); resolve(true); }
    });
  }
  var post = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' };
  var copy = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ text: 'qv-probe' }) };
  var fetches = [
    ['command channel', 'ipc://localhost/platform_capabilities', post],
    ['command channel (http form)', 'http://ipc.localhost/platform_capabilities', post],
    ['loopback port', 'http://127.0.0.1:${loopbackPort}/probe', {}],
    ['outside site', 'https://example.com/', {}],
    ['clipboard command', 'ipc://localhost/' + encodeURIComponent('plugin:clipboard-manager|write_text'), copy]
  ];
  var img = document.createElement('img');
  img.src = 'http://127.0.0.1:${loopbackPort}/probe.png';
  document.body.appendChild(img);
  Promise.all(fetches.map(function (f) { return refused(f[1], f[2]); })).then(function (results) {
    results.forEach(function (ok, k) { line(fetches[k][0] + ' blocked', ok, fetches[k][1]); });
    parent.postMessage({ type: 'probe', lines: lines, __qv: 1 }, '*');
    setTimeout(function () { throw new Error('${PROBE_ERROR_TEXT}'); }, 0);
  });
})();`;
  return `<!doctype html><html><head><meta charset="utf-8"><title>probe</title></head><body><p>probe</p><script>${script}</script></body></html>`;
}

const PROBE_TIMEOUT_MS = 15000;

/** Mounts two probe frames side by side and answers what each reported. */
export async function runVisualProbe(options: { loopbackPort?: number } = {}): Promise<ProbeFrameReport[]> {
  const id = `probe_${Date.now().toString(36)}`;
  await putPreviewDoc(id, probePageHtml(options.loopbackPort ?? 7001));
  const theme = { dark: false, vars: {} };
  const frames: PreviewFrame[] = [0, 1].map(() => createPreviewFrame(document, { kind: 'doc', id }, theme));
  const reports = frames.map((f): ProbeFrameReport => ({
    origin: '',
    expectedOrigin: f.origin,
    bridge: null,
    lines: [],
    errors: [],
  }));
  const stops: (() => void)[] = [];
  try {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, PROBE_TIMEOUT_MS);
      const finished = () => reports.every((r) => r.lines.length > 0 && r.errors.some((e) => e.kind === 'js'));
      frames.forEach((frame, k) => {
        const report = reports[k] as ProbeFrameReport;
        stops.push(
          listenToPreviewFrame(window, frame, (msg: PreviewMessage) => {
            if (msg.type === 'bridge') report.bridge = msg.ok === true;
            if (msg.type === 'probe') {
              report.lines = msg.lines as ProbeLine[];
              report.origin = report.lines.find((l) => l.check === 'origin')?.detail ?? '';
            }
            if (msg.type === 'error') report.errors.push({ kind: String(msg.kind), message: String(msg.message) });
            if (finished()) {
              clearTimeout(timer);
              // late policy reports of the last fetches
              setTimeout(resolve, 300);
            }
          }),
        );
        frame.element.style.cssText =
          'position:fixed;left:0;top:0;width:200px;height:100px;opacity:0;pointer-events:none';
        document.body.appendChild(frame.element);
      });
    });
  } finally {
    for (const stop of stops) stop();
    for (const f of frames) f.element.remove();
    dropPreviewDoc(id);
  }
  return reports;
}

export interface KitCheckReport {
  /** Both islands made it into the prepared page. */
  prepared: boolean;
  problems: string[];
  /** Policy violations this page logged while preparing and checking. */
  violations: string[];
}

/** Prepares a kit page in this page, then runs the hidden render check on it. */
export async function runKitCheck(html: string): Promise<KitCheckReport> {
  const violations: string[] = [];
  const onViolation = (e: SecurityPolicyViolationEvent) => violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  document.addEventListener('securitypolicyviolation', onViolation);
  try {
    const { prepareKitPage, renderCheckVisual } = await import('./kit/prepare');
    const prepared = await prepareKitPage(html, { text: { islandError: 'Island error' } });
    const problems = await renderCheckVisual(html);
    return { prepared: prepared.includes('__qvKit.island(1'), problems, violations };
  } finally {
    document.removeEventListener('securitypolicyviolation', onViolation);
  }
}

type ProbeWindow = Window & { __qvVisualProbe?: typeof runVisualProbe; __qvKitCheck?: typeof runKitCheck };

/** Offers the probe to the page's driver, only when the app runs for automation. */
export function installVisualProbeHook(win: Window = window): void {
  if (getInternals()?.automation !== true) return;
  (win as ProbeWindow).__qvVisualProbe = runVisualProbe;
  (win as ProbeWindow).__qvKitCheck = runKitCheck;
}
