/** Rules every conversation repository shares: order, paging, windows, keywords, snippets. */
import type {
  ConversationBundle,
  ConversationPage,
  ConversationRow,
  ConversationTag,
  MessageSnippet,
  MessageWindow,
  ModelBinding,
  PageCursor,
  StoredMessage,
  WindowOptions,
} from './types';

const MAX_KEYWORDS = 8;
const SNIPPET_CONTEXT = 90;

/** updatedAt descending, then id in plain code-unit order. */
export function compareRows(
  a: Pick<ConversationRow, 'updatedAt' | 'id'>,
  b: Pick<ConversationRow, 'updatedAt' | 'id'>,
): number {
  if (a.updatedAt !== b.updatedAt) return b.updatedAt - a.updatedAt;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** A row start-up gives the current workspace: it has none yet and was not imported. */
export function isUnowned(row: Pick<ConversationRow, 'workspaceId' | 'origin'>): boolean {
  return !row.workspaceId && !row.origin;
}

export function compareTags(a: ConversationTag, b: ConversationTag): number {
  return a.sortIndex - b.sortIndex || a.createdAt - b.createdAt;
}

function comesAfter(row: ConversationRow, cursor: PageCursor): boolean {
  return row.updatedAt < cursor.updatedAt || (row.updatedAt === cursor.updatedAt && row.id > cursor.id);
}

/** One page of rows already in list order. */
export function pageOf(sorted: ConversationRow[], cursor: PageCursor | undefined, limit: number): ConversationPage {
  const size = Math.max(1, Math.floor(limit) || 0);
  const start = cursor ? sorted.findIndex((row) => comesAfter(row, cursor)) : 0;
  if (start < 0) return { items: [] };
  const items = sorted.slice(start, start + size);
  const page: ConversationPage = { items };
  if (start + size < sorted.length && items.length > 0) {
    const last = items[items.length - 1]!;
    page.nextCursor = { updatedAt: last.updatedAt, id: last.id };
  }
  return page;
}

export function windowRequested(options?: WindowOptions): options is WindowOptions & { tailMessages: number } {
  return typeof options?.tailMessages === 'number' && options.tailMessages > 0;
}

/** The message window of messages in ascending sequence order. */
export function windowMessages(
  messages: StoredMessage[],
  options: WindowOptions & { tailMessages: number },
): { messages: StoredMessage[]; window: MessageWindow } {
  const considered =
    typeof options.beforeSequence === 'number'
      ? messages.filter((m) => m.sequence < options.beforeSequence!)
      : messages;
  const kept = considered.slice(Math.max(0, considered.length - options.tailMessages));
  const window: MessageWindow = { olderCount: considered.length - kept.length };
  if (kept.length > 0) window.firstSequence = kept[0]!.sequence;
  return { messages: kept, window };
}

export function windowedBundle(
  conversation: ConversationRow,
  sortedMessages: StoredMessage[],
  options: WindowOptions & { tailMessages: number },
): ConversationBundle {
  const { messages, window } = windowMessages(sortedMessages, options);
  return { conversation, messages, runs: [], toolEvents: [], artifacts: [], window };
}

/** Lower-cased, white-space separated, unique, at most eight. */
export function queryKeywords(query: string): string[] {
  const words = query.toLocaleLowerCase().split(/\s+/u);
  const out: string[] = [];
  for (const word of words) {
    if (!word || out.includes(word)) continue;
    out.push(word);
    if (out.length === MAX_KEYWORDS) break;
  }
  return out;
}

/** The readable text of a message's content. */
export function messageText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((part) => {
      if (part && typeof part === 'object' && (part as { type?: unknown }).type === 'text') {
        const text = (part as { text?: unknown }).text;
        return typeof text === 'string' ? text : '';
      }
      return '';
    })
    .join('\n');
}

export interface SnippetCandidate {
  conversationId: string;
  role: 'user' | 'assistant';
  text: string;
}

/** Best snippet per conversation from candidates in sequence order, listed in the order of `ids`. */
export function buildSnippets(
  keywords: string[],
  candidates: Iterable<SnippetCandidate>,
  ids: string[],
): MessageSnippet[] {
  const best = new Map<string, { count: number; snippet: MessageSnippet }>();
  for (const candidate of candidates) {
    const lower = candidate.text.toLocaleLowerCase();
    let count = 0;
    let position = -1;
    let keyword = '';
    for (const word of keywords) {
      const at = lower.indexOf(word);
      if (at < 0) continue;
      count += 1;
      if (position < 0 || at < position) {
        position = at;
        keyword = word;
      }
    }
    if (count === 0) continue;
    const held = best.get(candidate.conversationId);
    if (held && held.count >= count) continue;
    best.set(candidate.conversationId, {
      count,
      snippet: {
        conversationId: candidate.conversationId,
        role: candidate.role,
        text: snippetAround(candidate.text, position, keyword.length),
      },
    });
  }
  const out: MessageSnippet[] = [];
  for (const id of ids) {
    const found = best.get(id);
    if (found) out.push(found.snippet);
  }
  return out;
}

// Positions come from the lower-cased text; full lower-casing can change lengths for a few
// letters, so the window is clipped to the original text either way.
function snippetAround(text: string, position: number, length: number): string {
  const start = Math.max(0, position - SNIPPET_CONTEXT);
  const end = Math.min(text.length, position + length + SNIPPET_CONTEXT);
  const body = text.slice(start, end).replace(/\s+/gu, ' ').trim();
  return `${start > 0 ? '…' : ''}${body}${end < text.length ? '…' : ''}`;
}

export function sameModelBinding(
  a: Pick<ModelBinding, 'model' | 'groupCode' | 'effort'> | undefined,
  b: Pick<ModelBinding, 'model' | 'groupCode' | 'effort'> | undefined,
): boolean {
  if (!a || !b) return a === b;
  return a.model === b.model && a.groupCode === b.groupCode && (a.effort ?? '') === (b.effort ?? '');
}

/** The binding that wins when a row is written over a stored one. */
export function newerModelBinding(
  stored: ModelBinding | undefined,
  incoming: ModelBinding | undefined,
): ModelBinding | undefined {
  if (stored && incoming) return incoming.at >= stored.at ? incoming : stored;
  return incoming ?? stored;
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : structuredClone(value);
}
