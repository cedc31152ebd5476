/** The browser_use tool: one model call becomes one or more native browser commands. */
import { chromePathOf } from '../../core/browser/records';
import type { ToolResult } from '../turn';
import { askUserToPoint } from './askUserToPoint';
import {
  browserFrontAction,
  browserOpenAction,
  browserStatusAction,
  importLoginAction,
  myChromeAction,
} from './backends';
import { runBrowserBatch } from './batch';
import { browserNative, failureText, readStatus } from './commands';
import { type BrowserToolContext, done, failed, num, str, tabOf } from './context';
import { runElementAction } from './elementActions';
import { waitWhileBrowserHeld } from './hold';
import { deleteRecipeAction, recipesAction, runRecipeAction, saveRecipeAction, savedRecipeHint } from './recipeActions';
import { runReportedAction } from './report';
import { hostOfUrl, normalizeBrowserUrl } from './url';
import { untitled } from './summary';
import { waitForAppear } from './waitFor';

const PAGE_ACTIONS = new Set(
  'tabs new_tab close_tab goto back reload snapshot text screenshot click fill select hover scroll_into_view key scroll console network eval find wait_for run'.split(
    ' ',
  ),
);
const HELD_ACTIONS = new Set('goto back reload click fill select key scroll eval new_tab close_tab run'.split(' '));
const FIND_LIMIT = 30;

const UNKNOWN =
  'Available: status / open / use_my_chrome / close / tabs / new_tab / close_tab / front / goto / back / reload / snapshot / find / wait_for / text / screenshot / click / fill / select / hover / run / save_recipe / recipes / delete_recipe / scroll_into_view / key / scroll / console / network / eval / batch';

export async function runBrowserUse(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  try {
    return await entry(args, context);
  } catch (error) {
    return failed(failureText(error));
  }
}

async function entry(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  if (!context.services.computer.current().desktop.drivenByTools)
    return failed('The browser cannot be controlled in remote-execution mode: use it in a local session.');
  const action = str(args.action)?.trim() || 'snapshot';
  switch (action) {
    case 'status':
      return browserStatusAction();
    case 'open':
      return browserOpenAction(args);
    case 'close':
      try {
        return done(await browserNative.close());
      } catch (error) {
        return failed(failureText(error));
      }
    case 'batch':
      return runBrowserBatch(args, context, runBrowserUse);
    case 'front':
      return browserFrontAction(args);
    case 'use_my_chrome':
      return myChromeAction(args, context);
    case 'import_login':
      return importLoginAction(args, context);
    case 'ask_user_to_point':
      return askUserToPoint(args, context);
    case 'recipes':
      return recipesAction(args, context);
    case 'save_recipe':
      return saveRecipeAction(args, context);
    case 'delete_recipe':
      return deleteRecipeAction(args, context);
  }
  if (PAGE_ACTIONS.has(action)) {
    const status = await readStatus();
    if (!status) return failed('Could not read the browser status; this machine may not support it.');
    if (!chromePathOf(status))
      return failed(
        'No Chrome / Edge / Chromium found on this machine, so the managed-browser backend is unavailable. To read page text use open_url instead (text only, no interaction).',
      );
    if (!status.connected) {
      if (action !== 'goto' && action !== 'run')
        return failed(
          'The browser is not running yet. Run action="open" first (or just goto, which starts it automatically).',
        );
      const opened = await browserOpenAction({ headless: args.headless });
      if (!opened.ok) return opened;
    }
  }
  let waited = 0;
  if (HELD_ACTIONS.has(action)) {
    waited = await waitWhileBrowserHeld(context.signal);
    if (context.signal?.aborted) return failed('Cancelled.');
  }
  const result = await runBrowserAction(action, args, context);
  if (waited > 0)
    result.content = `(Waited ${Math.round(waited / 1000)} s while the user paused you to use the browser themselves; the page may have changed since your last look.)\n${result.content}`;
  return result;
}

/** One page action, after the entry's checks. */
export async function runBrowserAction(
  action: string,
  args: Record<string, unknown>,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const tab = tabOf(args);
  const withTab = <T extends object>(o: T) => (tab ? { ...o, tab } : o);
  try {
    switch (action) {
      case 'tabs':
        return await listTabs();
      case 'new_tab': {
        const opened = await browserNative.newTab(str(args.url));
        return done(`Opened new tab ${opened.id}: ${opened.url}`);
      }
      case 'close_tab':
        if (!tab) return failed('close_tab requires tab (the tab id; list them with tabs).');
        return done(await browserNative.closeTab(tab));
      case 'goto':
        return await gotoAction(args, context, tab);
      case 'back':
      case 'reload':
        return await runReportedAction(() => browserNative.navigate(withTab({ url: '', mode: action })), context, tab);
      case 'wait_for':
        return await waitForAppear(args, context);
      case 'find':
        return await findAction(args, tab);
      case 'snapshot':
        return await snapshotAction(args, tab);
      case 'text':
        return done(await browserNative.text(withTab(maxChars(args))));
      case 'screenshot':
        return await screenshotAction(args, tab);
      case 'click':
      case 'fill':
      case 'select':
      case 'hover':
      case 'scroll_into_view':
        return await runElementAction(action, args, context);
      case 'key': {
        const key = str(args.key) || str(args.text);
        if (!key) return failed('key requires key (Enter / Tab / Escape / arrow keys, etc.). To enter text use fill.');
        const answer = await runReportedAction(() => browserNative.key(withTab({ key })), context, tab);
        if (answer.ok && answer.result && !context.replay)
          context.services.browserMemory.record(context.sessionId, answer.result.url_before, { action: 'key', key });
        return strip(answer);
      }
      case 'run':
        return await runRecipeAction(args, context, runBrowserUse);
      case 'scroll': {
        const direction = str(args.direction);
        const amount = num(args.amount);
        return done(
          await browserNative.scroll(
            withTab({ ...(direction ? { direction } : {}), ...(amount !== undefined ? { amount } : {}) }),
          ),
        );
      }
      case 'console':
      case 'network':
        return await logAction(action, args);
      case 'eval': {
        const expression = str(args.expression);
        if (!expression) return failed('eval requires expression (a piece of JavaScript).');
        return done(await browserNative.eval(withTab({ expression, report: true })));
      }
      default:
        return failed(`Unknown action: ${action}. ${UNKNOWN}`);
    }
  } catch (error) {
    return failed(failureText(error));
  }
}

/** The reported answer without the raw result the tool kept for itself. */
export function strip(answer: ToolResult & { result?: unknown }): ToolResult {
  const { result: _result, ...rest } = answer;
  return rest;
}

const maxChars = (args: Record<string, unknown>) => {
  const n = num(args.max_chars);
  return n !== undefined ? { max_chars: n } : {};
};

async function listTabs(): Promise<ToolResult> {
  let tabs;
  try {
    tabs = await browserNative.tabs();
  } catch {
    return failed('Failed to list tabs.');
  }
  if (!tabs.length) return done('No tabs open. Open one with new_tab or goto.');
  return done(
    [
      `${tabs.length} tab(s) (without a tab parameter, actions target the last one):`,
      ...tabs.map(
        (t) =>
          `· ${t.id} | ${untitled(t.title)} | ${t.url}` +
          (t.mine === undefined ? '' : t.mine ? ' (yours)' : " (the user's — act on it only if they asked)"),
      ),
    ].join('\n'),
  );
}

async function gotoAction(args: Record<string, unknown>, context: BrowserToolContext, tab: string | undefined) {
  const raw = str(args.url);
  if (!raw) return failed('goto requires url.');
  const url = normalizeBrowserUrl(raw);
  const answer = await runReportedAction(() => browserNative.navigate({ url, ...(tab ? { tab } : {}) }), context, tab);
  if (!answer.ok || !answer.result || context.replay) return strip(answer);
  const host = hostOfUrl(answer.result.url) || hostOfUrl(url);
  context.services.browserMemory.record(context.sessionId, url, { action: 'goto', url }, host);
  const hint = await savedRecipeHint(host, context);
  if (hint) answer.content += `\n\n${hint}`;
  return strip(answer);
}

async function snapshotAction(args: Record<string, unknown>, tab: string | undefined): Promise<ToolResult> {
  let snap;
  try {
    snap = await browserNative.snapshot({ ...(tab ? { tab } : {}), ...maxChars(args) });
  } catch (error) {
    return failed(`Failed to read the page structure: ${failureText(error)}`);
  }
  const head = `${untitled(snap.title)} | ${snap.url} | ${snap.refs} interactive element(s) | tab ${snap.tab}`;
  const advice = snap.refs
    ? 'Act on elements with click / fill / select plus the #ref. ="…" is a field\'s current value. Refs stay the same for the same element until the page navigates, and actions report what changed, so you rarely need to snapshot again.'
    : 'No interactive elements on the page: it may still be loading (wait a second or two and retry), the content may sit in an iframe, or the address may be a blank page. Take a screenshot to check, or verify the goto address.';
  return done([head, advice, snap.text].join('\n'));
}

async function findAction(args: Record<string, unknown>, tab: string | undefined): Promise<ToolResult> {
  const needle = [args.text, args.value, args.pattern]
    .map((v) => (typeof v === 'string' ? v.trim().toLowerCase() : ''))
    .find((v) => v !== '');
  if (!needle) return failed('find requires text (the words to look for on the page).');
  const snap = await browserNative.snapshot({ ...(tab ? { tab } : {}), max_chars: 400000 });
  const lines = snap.text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line && line.toLowerCase().includes(needle));
  if (!lines.length)
    return done(
      `Nothing on ${snap.url} matches "${needle}" (searched ${snap.refs} interactive elements and the visible text). It may be below the fold, in an iframe, or worded differently.`,
    );
  const out = [`${lines.length} match(es) for "${needle}" on ${snap.url}:`, ...lines.slice(0, FIND_LIMIT)];
  if (lines.length > FIND_LIMIT) out.push(`… ${lines.length - FIND_LIMIT} more`);
  return done(out.join('\n'));
}

export async function screenshotAction(args: Record<string, unknown>, tab: string | undefined): Promise<ToolResult> {
  const labels = args.labels === true;
  const fullPage = args.full_page === true;
  let shot;
  try {
    shot = await browserNative.screenshot({
      ...(tab ? { tab } : {}),
      ...(fullPage ? { full_page: true } : {}),
      ...(labels ? { labels: true } : {}),
    });
  } catch (error) {
    return failed(`Screenshot failed: ${failureText(error)}`);
  }
  const advice = labels
    ? 'Boxes and eN tags mark interactive elements with the same ids as snapshot — act on those ids. For a target with no box (canvas, chart, a hover-only control), click with x / y read off this image.'
    : 'To judge page state prefer snapshot, which reads the structure. When what you need has no id in the snapshot, click with x / y read off this image (pixels as you see them; scaling is handled for you).';
  return {
    ok: true,
    content: `Screenshot taken (${shot.width}×${shot.height}, ${fullPage ? 'full page' : 'current viewport'}). ${advice}`,
    images: [{ url: `data:${shot.mime};base64,${shot.base64}`, detail: 'high', alt: '[web page screenshot omitted]' }],
  };
}

async function logAction(action: 'console' | 'network', args: Record<string, unknown>): Promise<ToolResult> {
  const pattern = str(args.pattern);
  const limit = num(args.limit);
  const query = {
    ...(pattern ? { pattern } : {}),
    ...(limit !== undefined ? { limit } : {}),
    ...(args.clear === true ? { clear: true } : {}),
  };
  let lines: string[];
  try {
    lines = action === 'console' ? await browserNative.console(query) : await browserNative.network(query);
  } catch {
    return failed(action === 'console' ? 'Failed to read the console log.' : 'Failed to read the network log.');
  }
  if (!lines.length)
    return done(
      pattern
        ? `No entries match "${pattern}". Note that pattern is a **substring match** (not a regex), case-insensitive.`
        : 'No entries. Events are collected from the moment the browser opens; only the latest 200 are kept.',
    );
  return done([`${lines.length} entries:`, ...lines].join('\n'));
}
