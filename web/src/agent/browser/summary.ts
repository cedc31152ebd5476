/** The texts and the step record built from an action's result. */
import type { BrowserActionResult, BrowserStep, BrowserStepMeta } from '../../core/browser/records';

const isFavicon = (line: string) => /favicon\.ico/i.test(line);
const ERROR_TAG = /^\[(error|assert)\]/i;
const CONSOLE_TAG = /^\[(error|warning|warn|assert|dialog)\]/i;
const FAILED_REQUEST = /^(FAILED|[45]\d\d\b)/;

export const consoleProblems = (lines: string[]) => lines.filter((l) => CONSOLE_TAG.test(l) && !isFavicon(l));
export const consoleErrors = (lines: string[]) => lines.filter((l) => ERROR_TAG.test(l) && !isFavicon(l));
export const failedRequests = (lines: string[]) => lines.filter((l) => FAILED_REQUEST.test(l) && !isFavicon(l));

export const untitled = (title: string | undefined) => title || '(untitled)';

/** One line each: message, navigation, opened tabs, field value, console and request problems. */
export function actionSummary(result: BrowserActionResult): string[] {
  const lines: string[] = [];
  if (result.message) lines.push(result.message);
  if (result.url && result.url_before && result.url !== result.url_before)
    lines.push(`Navigated: ${result.url_before} → ${result.url} (title: ${untitled(result.title)})`);
  const opened = result.opened_tabs ?? [];
  if (opened.length)
    lines.push(
      `Opened ${opened.length} new tab(s): ${opened.map((t) => `${t.id} ${t.url}`).join('; ')} — pass tab to act on it.`,
    );
  if (typeof result.value === 'string')
    lines.push(`The field now holds: ${JSON.stringify([...result.value].slice(0, 200).join(''))}`);
  const problems = consoleProblems(result.console ?? []);
  if (problems.length) lines.push('Console during the action:', ...problems.slice(-8).map((l) => `  ${l}`));
  const failed = failedRequests(result.network ?? []);
  if (failed.length) lines.push('Failed requests during the action:', ...failed.slice(-8).map((l) => `  ${l}`));
  return lines;
}

/** The step record and thumbnail of an action for the conversation view. */
export function stepMeta(result: BrowserActionResult, counts = { added: 0, removed: 0 }): BrowserStepMeta {
  const step: BrowserStep = {
    url: result.url,
    urlBefore: result.url_before,
    title: result.title,
    added: counts.added,
    removed: counts.removed,
    newTabs: (result.opened_tabs ?? []).length,
    errors: consoleErrors(result.console ?? []).length,
    failedRequests: failedRequests(result.network ?? []).length,
  };
  if (result.viewport) step.viewport = result.viewport;
  if (result.point) step.point = result.point;
  if (result.shot) step.shot = result.shot;
  const meta: BrowserStepMeta = { browserStep: step };
  if (result.thumb) meta.browserThumb = `data:image/jpeg;base64,${result.thumb}`;
  return meta;
}
