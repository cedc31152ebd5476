/** Choosing and starting the browser back end, and bringing in the user's sign-ins. */
import { t } from '../../core/i18n/i18n';
import { hasNativeErrorCode } from '../../core/host/nativeError';
import { chromePathOf, userChromeReachable, type BrowserStatus } from '../../core/browser/records';
import type { ToolResult } from '../turn';
import { browserNative, failureText, readStatus } from './commands';
import { type BrowserToolContext, bool, done, failed, str, tabOf } from './context';
import { requestExtensionSetup } from './extensionSetup';
import { hostOfUrl, normalizeBrowserUrl } from './url';

const ALTERNATIVES =
  'Instead, sign in inside the managed browser (bring it to the front with action="front" so the user can sign in there), use credentials the user gives you, or tell the user what could not be reached.';

const INSTALL_STEPS = (folder: string) =>
  `open chrome://extensions, turn on Developer mode, click "Load unpacked" and choose ${folder || 'the chrome-extension folder in the Quorvik data directory'}`;

function approval(context: BrowserToolContext, kind: string, prefix: string, values: Record<string, string>) {
  const k = (part: string) => t(`approval:action.browser.${prefix}.${part}`, values);
  return context.services.approvals.actions.request(
    {
      kind,
      toolId: context.toolId ?? '',
      sessionId: context.sessionId,
      title: k('title'),
      consequence: k('consequence'),
      detail: k('detail'),
      confirmLabel: k('confirm'),
    },
    context.signal,
    context.hookApproval,
  );
}

export async function browserStatusAction(): Promise<ToolResult> {
  const status = await readStatus();
  if (!status) return failed('Could not read the browser status.');
  const path = chromePathOf(status);
  const managed = path
    ? `· chrome (managed Chrome + CDP, separate profile) — ${
        status.connected && !status.attached ? `connected, port ${status.port}` : 'not running'
      } | can read the DOM, console and network requests`
    : '· chrome — unavailable: no Chrome / Edge / Chromium on this machine';
  const mine = status.attached
    ? 'connected'
    : status.extension
      ? 'the Quorvik Connector extension is connected, can connect after asking'
      : userChromeReachable(status)
        ? 'remote debugging is on, can connect after asking'
        : 'not reachable yet (needs the Quorvik Connector extension, or remote debugging turned on at chrome://inspect/#remote-debugging)';
  const lines = [
    'Available backends:',
    managed,
    `· my chrome (the user's own Chrome with their sign-ins, via use_my_chrome) — ${mine}`,
    '· webview (in-app browser) / extension — not implemented, do not try them',
    status.profile_path ? `Browser profile directory: ${status.profile_path}` : '',
    status.profile_exists
      ? 'This profile has been used before and may already hold signed-in sessions.'
      : "First use creates a separate profile, isolated from the user's own browser; sites that need a login must be signed into once inside it.",
    status.note ?? '',
  ].filter((line) => line !== '');
  return { ok: !!path, content: lines.join('\n'), ...(path ? {} : { error: 'browser_use' }) };
}

/** Starts the managed browser; the answer of open, and the start a goto or run makes. */
export async function browserOpenAction(args: Record<string, unknown>): Promise<ToolResult> {
  const headless = bool(args.headless);
  let status: BrowserStatus;
  try {
    status = await browserNative.open(headless);
  } catch (error) {
    return failed(`Failed to start the browser: ${failureText(error)}`);
  }
  const lines = [status.connected ? `Browser ready (port ${status.port}).` : 'Browser started.'];
  if (!status.profile_exists)
    lines.push(
      "This is a brand-new isolated profile, not signed into any site — on a login page ask the user for a login and use the credentials they give you on that site's own form.",
    );
  if (status.headless)
    lines.push(
      "Running headless: no window on the user's screen. If the user wants to watch, close and open again without headless.",
    );
  else if (headless)
    lines.push(
      'The browser was already open with a visible window, so it stays visible (close it first to switch to headless).',
    );
  else
    lines.push(
      "The window is visible on the user's screen. For background checks the user does not need to watch, open with headless: true instead.",
    );
  return done(lines.join('\n'));
}

export async function browserFrontAction(args: Record<string, unknown>): Promise<ToolResult> {
  const status = await readStatus();
  if (!status?.connected) return failed('The browser is not open.');
  if (status.headless)
    return failed(
      'The browser is running headless, so the user cannot see it. Close it, open it again without headless and navigate back to the page.',
    );
  try {
    return done(await browserNative.front(tabOf(args) ?? null));
  } catch (error) {
    return failed(failureText(error));
  }
}

async function connectMyChrome(status: BrowserStatus | null): Promise<ToolResult> {
  try {
    const answer = await browserNative.attach();
    return done(
      "Connected to the user's Chrome with their sign-ins" +
        (answer?.extension
          ? ' through the Quorvik Connector extension (your tabs live in the orange "Quorvik" tab group; a tab the user drags into it is handed to you)'
          : '') +
        '. A new tab was opened for you and actions without tab go there; their own tabs are off-limits unless they asked. This is their real session: confirm before anything that sends, posts, buys or deletes. `close` only disconnects.',
    );
  } catch (error) {
    if (hasNativeErrorCode(error, 'NOT_FOUND'))
      return failed(
        'Their Chrome is not reachable yet. Tell the user the two ways to connect it, then retry use_my_chrome: ' +
          `(1) install the Quorvik Connector extension: ${INSTALL_STEPS(status?.extension_folder ?? '')}; it connects by itself whenever Quorvik runs; ` +
          '(2) turn remote debugging on at chrome://inspect/#remote-debugging (Chrome 144 or newer). ' +
          'Or sign in inside the managed browser instead.',
      );
    return failed(`Could not connect to the user's Chrome: ${failureText(error)}`);
  }
}

export async function myChromeAction(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  const status = await readStatus();
  if (status?.attached)
    return done("Already connected to the user's Chrome. Work in your own tab; their open tabs are listed by tabs.");
  const reason = str(args.reason)?.trim();
  if (!reason)
    return failed("use_my_chrome requires reason: what you need their signed-in browser for, in the user's language.");
  if (status && !status.extension && !userChromeReachable(status) && status.browsers?.length) {
    const connected = await requestExtensionSetup({ reason }, context.signal);
    if (!connected)
      return failed(
        `The user closed the extension setup without connecting their browser. Do not ask again for this task. ${ALTERNATIVES}`,
      );
    return connectMyChrome(status);
  }
  const approved = await approval(context, 'browser_attach', 'attach', { reason });
  if (!approved)
    return failed(`The user declined to connect their Chrome. Do not ask again for this task. ${ALTERNATIVES}`);
  return connectMyChrome(status);
}

export async function importLoginAction(
  args: Record<string, unknown>,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const raw = str(args.url)?.trim();
  if (!raw) return failed('import_login requires url (the site whose sign-in to copy).');
  const url = normalizeBrowserUrl(raw);
  const host = hostOfUrl(url);
  const reason = str(args.reason)?.trim();
  if (!host || !reason)
    return failed("import_login requires url and reason (what you need the sign-in for, in the user's language).");
  let status = await readStatus();
  if (status && !status.extension && status.browsers?.length) {
    const connected = await requestExtensionSetup({ reason }, context.signal);
    if (!connected)
      return failed(
        'The user closed the extension setup, so their sign-in cannot be copied. Do not ask again for this task; sign in inside the managed browser instead (bring it to the front with action="front"), or ask the user how to proceed.',
      );
  }
  if (!status?.extension) {
    const fresh = await readStatus();
    if (!fresh?.extension)
      return failed(
        `Copying a sign-in needs the Quorvik Connector extension in the user's Chrome, and it is not connected. Tell the user how to install it (${INSTALL_STEPS(
          (fresh ?? status)?.extension_folder ?? '',
        )}), or use use_my_chrome, or sign in inside the managed browser.`,
      );
    status = fresh;
  }
  const approved = await approval(context, 'browser_import', 'importLogin', { reason, host });
  if (!approved)
    return failed(
      'The user declined to copy their sign-in. Do not ask again for this site; sign in inside the managed browser or ask how to proceed.',
    );
  try {
    const answer = await browserNative.importLogin(url);
    const cookies = Number(answer?.cookies ?? 0);
    if (!cookies)
      return failed(
        `The user's Chrome has no cookies for ${host}, so they are probably not signed in there either. Ask them to sign in, or sign in inside the managed browser.`,
      );
    return done(
      `Copied ${cookies} cookie(s) for ${host} into the managed browser. goto the site now; it should already be signed in.`,
    );
  } catch (error) {
    return failed(`Could not copy the sign-in: ${failureText(error)}`);
  }
}
