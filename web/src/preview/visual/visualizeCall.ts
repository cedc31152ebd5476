// One `visualize` call: parse, merge into the conversation's page, check, store as a new version
// and answer the model with what changed and how the page now reads.
import { collectFileRefs, fileRefPaths } from '@/model/fileRefs/localFiles';
import { checkIslands, hasIslands, loadIslandCompiler } from '../kit/islands';
import { applyVisualUpdate, type MergeResult } from './merge';
import { parseVisualArgs } from './parseArgs';
import { finalCheckVisualPage, outlineVisualPage, progressActive, renderVisualPage, reviewVisualPage } from './render';
import type { VisualPage } from './types';

export const VISUAL_PAGE_LIMIT = 400000;
export const VISUAL_TITLE_LIMIT = 120;

/** At most this many local paths are probed per call. */
export const VISUAL_FILE_CHECK_LIMIT = 40;
const RENDER_ERRORS_SHOWN = 8;
const RENDER_ERROR_CHARS = 500;

/** What the caller can check outside the page model; a check that fails counts as no findings. */
export interface VisualChecks {
  /** Of these local paths (as the page wrote them), the ones that do not exist. */
  missingFiles?(paths: string[]): Promise<string[]>;
  /** Renders the page in a hidden frame and answers the errors it reported. */
  render?(html: string): Promise<string[]>;
}

async function quietly<T>(run: (() => Promise<T[]>) | undefined): Promise<T[]> {
  if (!run) return [];
  try {
    return await run();
  } catch {
    return [];
  }
}

export interface VisualState {
  version: number;
  page: VisualPage;
  title: string;
  /** The turn that made the page; a different title in a later turn starts a new page. */
  turnId?: string;
}

export interface VisualCallResult {
  ok: boolean;
  content: string;
  error?: 'invalid_arguments' | 'edit_failed' | 'too_large' | 'island_error';
  meta?: { version: number; title: string; bytes: number; mode: 'full' | 'edit'; html: string; page: VisualPage };
  state?: VisualState;
}

const CONTENT_KEYS = ['sections', 'progress', 'head', 'lede', 'status', 'facts'];

function noContent(args: Record<string, unknown>): string {
  const got = Object.keys(args);
  const what = got.length === 0 ? '(the arguments were empty)' : `(got only ${got.map((k) => `\`${k}\``).join(', ')})`;
  return `Nothing was changed: this call carried no content ${what}. Pass \`lede\` (the current conclusion), \`progress: [{id, title, state}, …]\` for multi-step work, and \`sections: [{id, kind, heading, html}, …]\` for the content.`;
}

const utf8Bytes = (s: string) => new TextEncoder().encode(s).length;

function changeSummary(r: MergeResult): string {
  const parts: string[] = [];
  if (r.replaced.length) parts.push(`replaced ${r.replaced.join(', ')}`);
  if (r.added.length) parts.push(`added ${r.added.join(', ')}`);
  if (r.removed.length) parts.push(`removed ${r.removed.join(', ')}`);
  if (r.steps.length) parts.push(`progress ${r.steps.join(', ')}`);
  if (r.headerChanged) parts.push('header');
  return parts.length ? '; ' + parts.join('; ') : '';
}

/** The previous state in, the answer and the next state out; only `checks` looks outside. */
export async function runVisualizeCall(
  rawArgs: Record<string, unknown>,
  previous: VisualState | undefined,
  turnId: string,
  checks: VisualChecks = {},
): Promise<VisualCallResult> {
  const parsed = parseVisualArgs(rawArgs);
  if (!parsed.ok) return { ok: false, content: parsed.error, error: 'invalid_arguments' };
  const update = parsed.update;
  const givenTitle = typeof rawArgs.title === 'string' ? rawArgs.title.trim() : '';
  const schema2 = previous && previous.page.schema === 2 ? previous : undefined;
  const titleMovedOn = !!schema2 && !!givenTitle && givenTitle !== schema2.title && schema2.turnId !== turnId;
  const fresh = update.restart || !schema2 || titleMovedOn;
  const title = Array.from(givenTitle || (fresh ? '' : (schema2?.title ?? '')))
    .slice(0, VISUAL_TITLE_LIMIT)
    .join('');
  if (!title) {
    return {
      ok: false,
      content: "`title` is required: a short name for this visual, in the user's language.",
      error: 'invalid_arguments',
    };
  }
  if (!CONTENT_KEYS.some((k) => rawArgs[k] !== undefined)) {
    return { ok: false, content: noContent(rawArgs), error: 'invalid_arguments' };
  }
  const merged = applyVisualUpdate(fresh ? undefined : schema2?.page, { ...update, restart: fresh }, true);
  const page = merged.page;
  const changed =
    merged.replaced.length + merged.added.length + merged.removed.length + merged.steps.length > 0 ||
    merged.headerChanged;
  if (!changed) {
    return {
      ok: false,
      content: ['Nothing was changed:', ...merged.skipped.map((s) => `- ${s}`)].join('\n'),
      error: 'edit_failed',
    };
  }
  if (page.sections.length === 0 && !(page.progress && page.progress.length) && !page.lede) {
    return {
      ok: false,
      content:
        'That would leave the page empty. To show something else, pass the new content (with `restart: true` for a new page).',
      error: 'edit_failed',
    };
  }
  const html = renderVisualPage(page, title);
  if (html.length > VISUAL_PAGE_LIMIT) {
    return {
      ok: false,
      content: `The page is ${html.length} characters; the limit is ${VISUAL_PAGE_LIMIT}. Summarize the data instead of embedding all of it, or split it into separate visuals.`,
      error: 'too_large',
    };
  }
  if (hasIslands(html)) await loadIslandCompiler();
  const islandProblems = checkIslands(html);
  if (islandProblems) {
    return {
      ok: false,
      content: `Nothing was changed: the UI-kit islands have problems.\n${islandProblems}\nFix them and send those sections again.`,
      error: 'island_error',
    };
  }
  const version = (previous?.version ?? 0) + 1;
  const state: VisualState = { version, page, title, turnId };
  const bytes = utf8Bytes(html);
  const mode = fresh ? 'full' : 'edit';
  const lines = [
    `Visual v${version} "${title}" is showing in the user's preview pane (${Math.max(1, Math.round(bytes / 1024))} KB${fresh ? '' : changeSummary(merged)}). The user sees it rendered; do not repeat the HTML in your reply.`,
  ];
  if (titleMovedOn && !update.restart && schema2) {
    lines.push(
      `This is a new page: the title differs from "${schema2.title}", which was made for an earlier request and stays in the version history. It holds only what this call sent; add whatever else this request needs.`,
    );
  }
  if (merged.skipped.length)
    lines.push('Skipped (NOT in this version), resend only these:', ...merged.skipped.map((s) => `- ${s}`));
  if (merged.assigned.length) {
    lines.push('Sections sent without an `id` (give each one an id next time; use these to edit them):');
    for (const a of merged.assigned) {
      lines.push(
        `- ${a.heading ? `"${a.heading}"` : 'untitled'} → "${a.id}"` +
          (a.claimed ? ' (same heading as an existing section, so it replaced it)' : ''),
      );
    }
  }
  if (merged.stripped.length) {
    lines.push('Cleaned up:');
    for (const s of merged.stripped) {
      lines.push(
        `- "${s.id}": removed ${s.removed.join(', ')} (outside figures the components do the styling; put custom layout, scripts and islands in a \`figure\` section)`,
      );
    }
  }
  const paths = [...fileRefPaths(collectFileRefs(html))].slice(0, VISUAL_FILE_CHECK_LIMIT);
  const missing = paths.length ? await quietly(checks.missingFiles && (() => checks.missingFiles!(paths))) : [];
  if (missing.length) {
    lines.push(
      `These local files do not exist (the page shows them as missing): ${missing.join(', ')}. Paths are relative to the workspace root, or absolute.`,
    );
  }
  const final = finalCheckVisualPage(page);
  const becameDone = page.status === 'done' && schema2?.page.status !== 'done' && page.sections.length > 1;
  if (final.length || becameDone) {
    lines.push(
      'Final check: the finished page is the answer the user reads, top to bottom.',
      ...final.map((l) => `- ${l}`),
    );
    if (becameDone) {
      lines.push(
        'Re-read every section against the lede: remove or rewrite sections about earlier states, merge duplicates, and send those changes in one call; if nothing needs changing, do nothing.',
      );
    } else lines.push('Fix these in one call.');
  }
  const review = reviewVisualPage(page);
  if (review.length) lines.push('Design review (suggestions, not errors):', ...review.map((l) => `- ${l}`));
  lines.push('Page now:', outlineVisualPage(page));
  const renderErrors = hasIslands(html) ? await quietly(checks.render && (() => checks.render!(html))) : [];
  if (renderErrors.length) {
    lines.push(
      'But it reported errors while rendering (the rest of the page shows; broken islands show an error card):',
      ...renderErrors
        .slice(0, RENDER_ERRORS_SHOWN)
        .map((e) => `- ${Array.from(e).slice(0, RENDER_ERROR_CHARS).join('')}`),
      'Fix them by sending the affected sections again.',
    );
  }
  return { ok: true, content: lines.join('\n'), meta: { version, title, bytes, mode, html, page }, state };
}

/** Whether the page still reads as work in progress (the loop asks the model to finish it). */
export function visualInProgress(page: VisualPage): boolean {
  if (page.status === 'working') return true;
  const steps = page.progress ?? [];
  if (page.status === 'decide' || page.status === 'blocked') return steps.some((s) => s.state === 'doing');
  if (!page.status) return progressActive(page);
  return false;
}
