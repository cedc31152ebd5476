// Live previews of calls the model is still writing: the visual page drawn from the partial
// arguments of a `visualize` call, and the tail of a streaming file write or edit.
import { applyVisualUpdate } from './merge';
import { parseVisualArgs } from './parseArgs';
import { parsePartialJson, type PartialNode } from './partialJson';
import { renderVisualPage } from './render';
import type { VisualPage } from './types';
import { visualVersions, type VisualMessageLike } from './versions';
import { VISUAL_TITLE_LIMIT } from './visualizeCall';

/** The page the streaming call would continue: the conversation's latest version. */
export interface LiveVisualPrevious {
  title: string;
  /** Undefined when the version's page is not known here (an older or an unloaded version). */
  page?: VisualPage;
  /** The version was made in an earlier user turn. */
  earlierTurn?: boolean;
}

export interface LiveVisual {
  toolId: string;
  /** "full": `html` is the whole page; "edit": an update of a page that cannot be drawn live. */
  mode: 'full' | 'edit' | 'unknown';
  html: string;
  /** The arguments were complete, so `html` is the final page of this call. */
  htmlComplete: boolean;
  title: string;
}

const NAMED_CONTENT = ['sections', 'progress', 'lede'];
const SCRIPT = /<script\b/i;

function hasScripts(page: VisualPage): boolean {
  return SCRIPT.test(page.head) || page.sections.some((s) => SCRIPT.test(s.html));
}

/** Whether the call continues `previous`; a title still being typed may be a prefix of the page's. */
function continues(
  args: Record<string, unknown>,
  node: PartialNode | undefined,
  previous?: LiveVisualPrevious,
): boolean {
  if (!previous || args.restart === true) return false;
  if (previous.page && previous.page.schema !== 2) return false;
  const title = typeof args.title === 'string' ? args.title.trim() : '';
  if (!title || !previous.earlierTurn) return true;
  if (title === previous.title) return true;
  const titleDone = node?.kind === 'object' && node.fields.title?.complete === true;
  return !titleDone && previous.title.startsWith(title);
}

/**
 * The live page of a streaming `visualize` call. `parsed` is the caller's parse of the same text
 * when it has one (the final arguments once the call is complete).
 */
export function liveVisualFromArgs(
  toolId: string,
  partialText: string,
  previous: LiveVisualPrevious | undefined,
  parsed?: Record<string, unknown>,
): LiveVisual {
  const node = parsed ? undefined : parsePartialJson(partialText);
  const args: Record<string, unknown> = parsed ?? (node?.kind === 'object' ? node.value : {});
  const complete = parsed !== undefined || node?.complete === true;
  const update = parseVisualArgs(args, true);
  const givenTitle = typeof args.title === 'string' ? args.title.trim() : '';
  const base = { toolId, htmlComplete: false, html: '' };
  if (!update.ok) return { ...base, mode: 'unknown', title: givenTitle };
  const u = update.update;
  const usable =
    u.ops.length > 0 ||
    u.steps.length > 0 ||
    u.lede !== undefined ||
    u.status !== undefined ||
    u.facts !== undefined ||
    u.head !== undefined;
  const nothingYet = (): LiveVisual => {
    const named = NAMED_CONTENT.some((k) => k in args);
    return { ...base, mode: named ? 'full' : 'unknown', title: givenTitle };
  };
  if (!usable) return nothingYet();
  const cont = continues(args, node, previous);
  const title = Array.from(givenTitle || (cont ? (previous?.title ?? '') : ''))
    .slice(0, VISUAL_TITLE_LIMIT)
    .join('');
  if (cont && (!previous?.page || hasScripts(previous.page))) {
    return { ...base, mode: 'edit', title };
  }
  const merged = applyVisualUpdate(cont ? previous?.page : undefined, { ...u, restart: !cont }, false);
  // Entries still too short to merge (a step without its title yet) are no content either.
  const changed = merged.replaced.length + merged.added.length + merged.removed.length + merged.steps.length;
  if (changed === 0 && !merged.headerChanged) return nothingYet();
  return { toolId, mode: 'full', html: renderVisualPage(merged.page, title), htmlComplete: complete, title };
}

export interface LiveFileTail {
  path?: string;
  /** The last 40 lines of the streamed text, at most its last 4,000 characters. */
  tail: string;
  /** The number of the tail's first line in the streamed text. */
  firstLine: number;
  lines: number;
}

const TAIL_LINES = 40;
const TAIL_CHARS = 4000;

/** The streamed content of a write_file call (`content`) or an edit call (`new_string`). */
export function liveFileTail(partialText: string): LiveFileTail {
  const node = parsePartialJson(partialText);
  const args = node?.kind === 'object' ? node.value : {};
  const text = (k: string) => (typeof args[k] === 'string' ? (args[k] as string) : undefined);
  const content = text('content') ?? text('new_string') ?? '';
  const lines = content.split('\n');
  let keep = lines.slice(-TAIL_LINES);
  let tail = keep.join('\n');
  if (tail.length > TAIL_CHARS) {
    tail = tail.slice(-TAIL_CHARS);
    keep = tail.split('\n');
  }
  const out: LiveFileTail = { tail, firstLine: lines.length - keep.length + 1, lines: lines.length };
  const path = text('path') ?? text('filename');
  if (path !== undefined) out.path = path;
  return out;
}

/** The chat store's messages as the live page reads them. */
export interface LiveVisualMessage extends VisualMessageLike {
  status?: string;
  process?: VisualMessageLike['process'] & { pendingTools?: { id: string; name: string; argsText: string }[] };
}

/**
 * The live page of the `visualize` call the streaming answer is writing, if any: its partial
 * arguments drawn over the conversation's latest version (made in this turn when the streaming
 * answer holds it, else in an earlier one).
 */
export function liveVisualOfMessages(messages: readonly LiveVisualMessage[]): LiveVisual | undefined {
  const answer = messages[messages.length - 1];
  if (!answer || answer.role !== 'assistant' || (answer.status !== 'pending' && answer.status !== 'streaming'))
    return undefined;
  const pending = [...(answer.process?.pendingTools ?? [])].reverse().find((p) => p.name === 'visualize');
  if (!pending) return undefined;
  const last = visualVersions(messages).at(-1);
  const previous: LiveVisualPrevious | undefined = last && {
    title: last.title,
    ...(last.page ? { page: last.page } : {}),
    earlierTurn: last.messageKey !== answer.key,
  };
  return liveVisualFromArgs(pending.id, pending.argsText, previous);
}
