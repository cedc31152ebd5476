/**
 * Replacing a conversation that outgrew the window with a model-written summary: grouping the
 * turn's messages, keeping recent groups, shrinking the request on overflow, and the files
 * re-attached across the boundary.
 */
import { isContextOverflow, type ChatMessage } from '../../model';
import { estimateTextTokens, estimateTokens } from './diagnosis';
import { extractSummary } from './history';

export const SUMMARY_MAX_TOKENS = 20000;
export const SUMMARY_ATTEMPTS = 4;
export const MAX_COMPACTION_FAILURES = 3;
export const DROP_MARKER = '[SYSTEM] Earlier turns were dropped because the summary request itself was too long.';
const REMINDER_LIMIT = 5;
const REMINDER_FILE_TOKENS = 5000;
const REMINDER_TOTAL_TOKENS = 50000;

/** Failed compactions per session, for the page's lifetime; at the limit no automatic attempt is made. */
export class CompactionFailures {
  private counts = new Map<string, number>();

  reached(sessionId: string): boolean {
    return (this.counts.get(sessionId) ?? 0) >= MAX_COMPACTION_FAILURES;
  }

  count(sessionId: string): number {
    return this.counts.get(sessionId) ?? 0;
  }

  increment(sessionId: string): number {
    const next = (this.counts.get(sessionId) ?? 0) + 1;
    this.counts.set(sessionId, next);
    return next;
  }

  reset(sessionId: string): void {
    this.counts.delete(sessionId);
  }
}

export const compactionFailures = new CompactionFailures();

/** Compactions in quick succession degrade: first no re-attached files, then no preserved groups. */
export class CompactionStreak {
  consecutive = 0;
  private lastStep: number | undefined;

  /** The streak a compaction at this step would have. */
  peek(step: number): number {
    return this.lastStep !== undefined && step - this.lastStep <= 3 ? this.consecutive + 1 : 0;
  }

  note(step: number): void {
    this.consecutive = this.peek(step);
    this.lastStep = step;
  }
}

export interface CarriedFile {
  path: string;
  content: string;
  readAt: number;
}

/** Whole-file reads of this run, offered again after a compaction. */
export class ReadFileCarrier {
  private files = new Map<string, CarriedFile>();

  /** Only successful whole-file reads without images, outside any ".git" folder. */
  record(
    args: Record<string, unknown>,
    result: { ok: boolean; content: string; images?: unknown[] },
    readAt: number,
  ): void {
    const path = typeof args.path === 'string' ? args.path : '';
    if (!result.ok || !path || result.images?.length) return;
    if (path.replace(/\\/g, '/').split('/').includes('.git')) return;
    if (args.limit !== undefined && args.limit !== null) return;
    const offset = args.offset;
    if (offset !== undefined && offset !== null && !(typeof offset === 'number' && offset <= 1)) return;
    this.files.delete(path);
    this.files.set(path, { path, content: result.content, readAt });
  }

  entries(): CarriedFile[] {
    return [...this.files.values()].sort((a, b) => b.readAt - a.readAt);
  }

  clear(): void {
    this.files.clear();
  }
}

/** The messages cut before every assistant message. */
export function messageGroups(messages: ChatMessage[]): ChatMessage[][] {
  const groups: ChatMessage[][] = [];
  for (const message of messages) {
    if (message.role === 'assistant' || !groups.length) groups.push([message]);
    else groups[groups.length - 1]!.push(message);
  }
  return groups;
}

/** The excess of an overflow error such as "150,000 tokens > 128,000", when the text tells it. */
export function overflowSize(message: string): number | undefined {
  const match = /([\d,]+)\s*tokens?\s*>\s*([\d,]+)/i.exec(message);
  if (!match) return undefined;
  const n = Number(match[1]!.replace(/,/g, ''));
  const m = Number(match[2]!.replace(/,/g, ''));
  return Number.isFinite(n) && Number.isFinite(m) && n > m ? Math.ceil(n - m) : undefined;
}

function summarizable(messages: ChatMessage[]): boolean {
  return messages.length >= 2 && messages.some((m) => m.role === 'assistant');
}

/** Drops the oldest groups of a summary input; nothing when only one group is left. */
export function dropOldestGroups(
  input: ChatMessage[],
  size: number | undefined,
): { messages: ChatMessage[]; dropped: number } | null {
  const body = input[0]?.role === 'user' && input[0].content === DROP_MARKER ? input.slice(1) : input;
  const groups = messageGroups(body);
  if (groups.length < 2) return null;
  let count = 0;
  if (size !== undefined) {
    let tokens = 0;
    while (count < groups.length && tokens < size) {
      tokens += estimateTokens(groups[count]!);
      count += 1;
    }
  } else {
    count = Math.max(1, Math.floor(groups.length * 0.3));
  }
  count = Math.min(count, groups.length - 1);
  const dropped = groups.slice(0, count).reduce((sum, g) => sum + g.filter((m) => m.content !== DROP_MARKER).length, 0);
  const rest = groups.slice(count).flat();
  const messages = rest[0]?.role === 'assistant' ? [{ role: 'user' as const, content: DROP_MARKER }, ...rest] : rest;
  return { messages, dropped };
}

export type ProgressPhase = 'waiting' | 'thinking' | 'analyzing' | 'writing';

export interface CompactionProgress {
  startedAt: number;
  phase: ProgressPhase;
  thinkingChars: number;
  draftChars: number;
  summaryChars: number;
}

/** Follows the summary call's deltas; answers whether the change is worth publishing. */
export class ProgressTracker {
  readonly progress: CompactionProgress;
  private lastPublished = 0;
  private carry = '';

  constructor(private readonly now: () => number) {
    this.progress = { startedAt: now(), phase: 'waiting', thinkingChars: 0, draftChars: 0, summaryChars: 0 };
  }

  onDelta(delta: { reasoning?: string; text?: string }): boolean {
    const before = this.progress.phase;
    if (delta.reasoning) {
      this.progress.thinkingChars += delta.reasoning.length;
      if (this.progress.phase === 'waiting') this.progress.phase = 'thinking';
    }
    if (delta.text) {
      if (this.progress.phase === 'writing') this.progress.summaryChars += delta.text.length;
      else {
        // The opening tag may arrive split over two chunks.
        const joined = this.carry + delta.text;
        const match = /<(summary|conversation_summary)>/i.exec(joined);
        if (match) {
          const after = joined.length - (match.index + match[0].length);
          this.progress.draftChars += Math.max(0, delta.text.length - after);
          this.progress.summaryChars += after;
          this.progress.phase = 'writing';
        } else {
          this.progress.draftChars += delta.text.length;
          this.progress.phase = 'analyzing';
        }
        this.carry = joined.slice(-24);
      }
    }
    const now = this.now();
    if (this.progress.phase !== before || now - this.lastPublished >= 300) {
      this.lastPublished = now;
      return true;
    }
    return false;
  }
}

export type SummaryOutcome =
  | { status: 'done'; summary: string; preserved: ChatMessage[]; dropped: number }
  | { status: 'skipped'; reason: string }
  | { status: 'failed'; reason: string }
  | { status: 'stopped' };

/**
 * The summary request with its attempts. `head` is what comes before the turn's tail (history or
 * an earlier summary and the turn's user message); `tail` is cut into groups of which the most
 * recent may be kept verbatim.
 */
export async function summarizeConversation(input: {
  system: ChatMessage;
  head: ChatMessage[];
  tail: ChatMessage[];
  preserve: boolean;
  prompt: string;
  call(messages: ChatMessage[]): Promise<string>;
  signal?: AbortSignal;
  attempts?: number;
}): Promise<SummaryOutcome> {
  const groups = messageGroups(input.tail);
  let preservedCount = input.preserve && groups.length >= 2 ? 1 : 0;
  const partFor = (count: number) => [...input.head, ...groups.slice(0, groups.length - count).flat()];
  while (preservedCount > 0 && !summarizable(partFor(preservedCount))) preservedCount -= 1;
  let summaryInput = partFor(preservedCount);
  if (!summarizable(summaryInput)) return { status: 'skipped', reason: 'Too little context to compact; skipped' };
  let droppedAny = false;
  let dropped = 0;
  const attempts = input.attempts ?? SUMMARY_ATTEMPTS;
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    if (input.signal?.aborted) return { status: 'stopped' };
    try {
      const answer = await input.call([input.system, ...summaryInput, { role: 'user', content: input.prompt }]);
      const summary = extractSummary(answer);
      if (!summary) return { status: 'failed', reason: 'The model did not produce a summary' };
      return { status: 'done', summary, preserved: groups.slice(groups.length - preservedCount).flat(), dropped };
    } catch (error) {
      if (input.signal?.aborted) return { status: 'stopped' };
      const message = error instanceof Error ? error.message : String(error);
      if (!isContextOverflow(message) || attempt === attempts) return { status: 'failed', reason: message };
      const size = overflowSize(message);
      if (input.preserve && !droppedAny) {
        const summarized = groups.slice(0, groups.length - preservedCount);
        let more = 1;
        if (size !== undefined) {
          let tokens = 0;
          more = 0;
          for (let i = summarized.length - 1; i >= 0 && tokens < size; i -= 1) {
            tokens += estimateTokens(summarized[i]!);
            more += 1;
          }
          if (more >= summarized.length - 1) more = Math.max(1, Math.floor(summarized.length / 2));
        }
        const next = Math.min(preservedCount + more, groups.length - 1);
        if (next > preservedCount && summarizable(partFor(next))) {
          preservedCount = next;
          summaryInput = partFor(next);
          continue;
        }
      }
      const shrunk = dropOldestGroups(summaryInput, size);
      if (!shrunk) return { status: 'failed', reason: message };
      droppedAny = true;
      dropped += shrunk.dropped;
      summaryInput = shrunk.messages;
    }
  }
  return { status: 'failed', reason: 'The model did not produce a summary' };
}

function readPathsOf(messages: ChatMessage[]): Set<string> {
  const paths = new Set<string>();
  for (const message of messages) {
    for (const call of message.tool_calls ?? []) {
      if (call.function.name !== 'read_file') continue;
      try {
        const args = JSON.parse(call.function.arguments) as { path?: unknown };
        if (typeof args.path === 'string') paths.add(args.path.replace(/\\/g, '/'));
      } catch {
        // Unparsable arguments read nothing.
      }
    }
  }
  return paths;
}

/** The files re-attached after a compaction, newest read first, within the size limits. */
export function fileReminders(files: CarriedFile[], preserved: ChatMessage[]): ChatMessage[] {
  const already = readPathsOf(preserved);
  const out: ChatMessage[] = [];
  let total = 0;
  for (const file of files) {
    if (out.length >= REMINDER_LIMIT) break;
    if (already.has(file.path.replace(/\\/g, '/'))) continue;
    const tokens = estimateTextTokens(file.content);
    if (tokens > REMINDER_FILE_TOKENS || total + tokens > REMINDER_TOTAL_TOKENS) {
      out.push({
        role: 'user',
        content: `[SYSTEM] \`${file.path}\` was read before the context was compacted, but its contents are too large to carry across. Use read_file if you still need it.`,
      });
      continue;
    }
    total += tokens;
    out.push({
      role: 'user',
      content: `[SYSTEM] Carried across the compaction boundary — result of \`read_file\` on \`${file.path}\`,\nstill current unless something has written to it since:\n\n${file.content}`,
    });
  }
  return out;
}
