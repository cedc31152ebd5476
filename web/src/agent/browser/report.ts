/** What changed on the page since the model's last look, and the answer of a page-changing command. */
import type { BrowserActionResult } from '../../core/browser/records';
import type { ToolResult } from '../turn';
import { browserNative, failureText } from './commands';
import { actionSummary, stepMeta, untitled } from './summary';
import { type BrowserToolContext, failed } from './context';

export const NO_CHANGE = 'Page after the action: no change in interactive elements or visible text.';
const REPORT_LINES = 60;

export interface PageChange {
  text: string;
  added: number;
  removed: number;
}

const refNumber = (line: string) => {
  const match = /#e(\d+)/.exec(line);
  return match ? Number(match[1]) : undefined;
};

export async function pageChangeReport(tab: string | undefined): Promise<PageChange> {
  let snap;
  try {
    snap = await browserNative.snapshot({ ...(tab ? { tab } : {}), diff: true });
  } catch {
    return { text: '', added: 0, removed: 0 };
  }
  if (!snap.diff)
    return {
      text: `Page after the action (${untitled(snap.title)} | ${snap.url} | ${snap.refs} interactive element(s)):\n${snap.text}`,
      added: snap.refs,
      removed: 0,
    };
  const { added, removed, prev_max_ref: prevMax } = snap.diff;
  if (!added.length && !removed.length) return { text: NO_CHANGE, added: 0, removed: 0 };
  const lines = [
    ...added.map((line) => {
      const n = refNumber(line);
      return `${n !== undefined && n > prevMax ? '* ' : '+ '}${line}`;
    }),
    ...removed.map((line) => `- ${line}`),
  ];
  const out = [
    `Page after the action — changes since your last snapshot (${added.length} added, ${removed.length} removed; * = element that just appeared; unchanged refs stay valid):`,
    ...lines.slice(0, REPORT_LINES),
  ];
  if (lines.length > REPORT_LINES)
    out.push(`… ${lines.length - REPORT_LINES} more line(s); take a snapshot for the full page.`);
  return { text: out.join('\n'), added: added.length, removed: removed.length };
}

/** Runs a command answering an action result; the summary, a follow-up's text and the page change report. */
export async function runReportedAction(
  call: () => Promise<BrowserActionResult>,
  context: BrowserToolContext,
  tab: string | undefined,
  followUp?: (result: BrowserActionResult) => Promise<string | undefined> | string | undefined,
): Promise<ToolResult & { result?: BrowserActionResult }> {
  let result: BrowserActionResult;
  try {
    result = await call();
  } catch (error) {
    return failed(failureText(error));
  }
  const lines = actionSummary(result);
  const extra = followUp ? await followUp(result) : undefined;
  if (typeof extra === 'string' && extra) lines.push(extra);
  let counts = { added: 0, removed: 0 };
  if (!context.quiet) {
    const report = await pageChangeReport(tab);
    counts = report;
    if (report.text) lines.push('', report.text);
  }
  return { ok: true, content: lines.join('\n'), meta: { ...stepMeta(result, counts) }, result };
}
