// The first thing a preview frame runs: cut every route to the application's command channel
// before any page script can, and say whether that worked.
import { INTERNALS_NAME, SHELL_HANDLER_NAMES } from '@/core/shell/internals';

const MOBILE_BRIDGES = [
  'QuorvikSystemBars',
  'QuorvikInstaller',
  'QuorvikFileOpener',
  'QuorvikShare',
  'QuorvikAutofill',
];

type Loose = Record<string, unknown>;

function guard(step: () => void): void {
  try {
    step();
  } catch {
    // one failed deletion must not skip the others
  }
}

function reachable(w: Loose, name: string): boolean {
  try {
    return typeof w[name] !== 'undefined';
  } catch {
    return false;
  }
}

/** True when no script message handler of the shell is visible to this frame. */
function noShellHandlers(w: Loose): boolean {
  try {
    const webkit = w.webkit as { messageHandlers?: Loose } | undefined;
    const handlers = webkit && webkit.messageHandlers;
    if (!handlers) return true;
    for (const name of SHELL_HANDLER_NAMES) {
      if (typeof handlers[name] !== 'undefined') return false;
    }
    return true;
  } catch {
    return false;
  }
}

/** Runs the teardown on `w` and answers whether the bridge is down. */
export function teardownBridge(w: Loose): boolean {
  guard(() => delete w.ipc);
  guard(() => delete w[INTERNALS_NAME]);
  for (const name of MOBILE_BRIDGES) guard(() => delete w[name]);
  // A web view that defines `ipc` for good posts through chrome.webview: cut that instead.
  let viaWebview = false;
  guard(() => {
    const ipc = w.ipc as { postMessage?: unknown } | undefined;
    if (!ipc) return;
    viaWebview = String(ipc.postMessage).indexOf('chrome.webview') >= 0;
    if (!viaWebview) return;
    const chrome = w.chrome as Loose | undefined;
    guard(() => chrome && delete chrome.webview);
    guard(() => {
      if (chrome && chrome.webview) Object.defineProperty(chrome, 'webview', { value: undefined });
    });
    guard(() => {
      if (chrome && chrome.webview) delete w.chrome;
    });
  });
  let ipcDown = !reachable(w, 'ipc');
  if (!ipcDown && viaWebview) {
    try {
      const chrome = w.chrome as Loose | undefined;
      ipcDown = !chrome || !chrome.webview;
    } catch {
      ipcDown = false;
    }
  }
  const mobileDown = MOBILE_BRIDGES.every((name) => !reachable(w, name));
  return ipcDown && mobileDown && !reachable(w, INTERNALS_NAME) && noShellHandlers(w);
}
