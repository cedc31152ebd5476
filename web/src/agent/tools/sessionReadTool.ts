/**
 * session_read: reads other local conversations at one of four depths, each with a fixed
 * character budget, so the model can learn from earlier work without loading it whole.
 */
import type { ConversationTag, StoredMessage, StoredToolEvent } from '../../core/conversations/types';
import type { ToolResult } from '../turn';
import type { ToolContext } from './context';
import { failResult, localStamp, plural, quoted, targetIds } from './managementText';

export const READ_BUDGETS = { digest: 1200, content: 24000, tools: 8000, full: 24000 } as const;
type Depth = keyof typeof READ_BUDGETS;
const DEPTHS = Object.keys(READ_BUDGETS) as Depth[];
const MAX_TARGETS = 200;

interface ReadArgs {
  ids: string[];
  depth: Depth;
  fromSequence?: number;
  limit?: number;
  includeOk: boolean;
}

const finite = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : undefined;

export function parseSessionReadArgs(args: Record<string, unknown>, currentId: string | undefined): ReadArgs | string {
  const given = targetIds(args.session_id, args.session_ids);
  if (given.includes('current') && !currentId)
    return 'Cannot resolve the current session id. Use session_manage search/list to find the target session and pass its id.';
  const ids = [...new Set(given.map((id) => (id === 'current' ? currentId! : id)))];
  if (ids.length === 0)
    return `session_read requires session_id or session_ids (get ids from session_manage search/list; pass ${quoted('current')} for this conversation)`;
  if (ids.length > MAX_TARGETS)
    return `At most ${MAX_TARGETS} sessions per call (received ${ids.length}). Read this batch first, then the next.`;
  const depth = (typeof args.depth === 'string' && args.depth.trim() ? args.depth.trim() : 'digest') as Depth;
  if (!DEPTHS.includes(depth)) return `depth must be one of: ${DEPTHS.join(', ')}`;
  const from = finite(args.from_sequence);
  const limit = finite(args.limit);
  const parsed: ReadArgs = { ids, depth, includeOk: args.include_ok === true };
  if (from !== undefined) parsed.fromSequence = Math.max(0, from);
  if (limit !== undefined) parsed.limit = Math.max(1, limit);
  if (depth === 'full' && parsed.fromSequence === undefined)
    return `depth=${quoted('full')} requires from_sequence (it includes raw tool outputs and is expensive). Locate the relevant range with depth=${quoted('digest')} or ${quoted('tools')} first, then come back and read that range.`;
  if (ids.length > 1 && depth !== 'digest')
    return `Reading several sessions at once only supports depth=${quoted('digest')} (received ${quoted(depth)}). To read one session in depth, read it alone.`;
  return parsed;
}

function messageText(content: StoredMessage['content']): string {
  if (typeof content === 'string') return content;
  return content
    .filter((part) => part.type === 'text' && typeof part.text === 'string')
    .map((part) => part.text as string)
    .join('\n');
}

function cutText(text: string, budget: number, note: string): string {
  return text.length > budget ? `${text.slice(0, budget)}${note}` : text;
}

function messageLine(message: StoredMessage, budget: number): string {
  const flags = [
    message.interrupted ? 'interrupted' : '',
    message.stopped ? 'stopped' : '',
    message.status === 'error' ? 'error' : '',
  ].filter(Boolean);
  const text = messageText(message.content)
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  const head = `#${message.sequence} ${message.role === 'user' ? 'user' : 'assistant'}${flags.length ? ` (${flags.join(', ')})` : ''}: `;
  return head + (text ? cutText(text, budget, '… (message truncated)') : '(empty)');
}

interface EventMeta {
  phase?: string;
  exitCode?: number;
  exitSummary?: string;
}
const metaOf = (event: StoredToolEvent) =>
  (event.meta && typeof event.meta === 'object' ? event.meta : {}) as EventMeta;
const nonZero = (event: StoredToolEvent) => event.status === 'done' && metaOf(event).phase === 'exit_nonzero';

const ARG_KEYS = ['command', 'path', 'query', 'url', 'name', 'pattern'];

function callLine(event: StoredToolEvent): string {
  const parts = [`#${event.sequence}`, event.name];
  for (const key of ARG_KEYS) {
    const value = event.args?.[key];
    if (typeof value === 'string' && value.trim()) {
      parts.push(`→ ${value.trim().slice(0, 120)}`);
      break;
    }
  }
  const meta = metaOf(event);
  parts.push(
    event.status === 'failed'
      ? 'failed'
      : event.status === 'running'
        ? 'unfinished'
        : nonZero(event)
          ? `exit ${meta.exitCode ?? '?'}`
          : 'ok',
  );
  if (typeof event.durationMs === 'number') parts.push(`${(event.durationMs / 1000).toFixed(1)}s`);
  if (event.error) parts.push(`error: ${event.error.slice(0, 200)}`);
  else if (nonZero(event) && meta.exitSummary) parts.push(`stderr: ${meta.exitSummary.slice(0, 200)}`);
  return parts.join(' · ');
}

export function toolCallReport(events: StoredToolEvent[], includeOk: boolean, budget: number): string {
  if (events.length === 0) return 'This conversation made no tool calls.';
  const byName = new Map<string, { total: number; failed: number; nonZero: number }>();
  for (const event of events) {
    const entry = byName.get(event.name) ?? { total: 0, failed: 0, nonZero: 0 };
    entry.total += 1;
    if (event.status === 'failed') entry.failed += 1;
    if (nonZero(event)) entry.nonZero += 1;
    byName.set(event.name, entry);
  }
  const summary = [...byName.entries()]
    .sort((a, b) => b[1].total - a[1].total)
    .map(([name, e]) => {
      const notes = [e.failed ? `${e.failed} failed` : '', e.nonZero ? `${e.nonZero} exited non-zero` : ''].filter(
        Boolean,
      );
      return `${name}: ${e.total}${notes.length ? ` (${notes.join(', ')})` : ''}`;
    });
  const lines = [`Tool calls: ${events.length} total — ${summary.join(', ')}`];
  const listed = includeOk ? events : events.filter((e) => e.status === 'failed' || nonZero(e));
  if (listed.length === 0) {
    lines.push('No failed calls. Pass include_ok=true to see the successful ones.');
    return lines.join('\n');
  }
  lines.push(
    '',
    includeOk
      ? 'All calls:'
      : listed.some(nonZero)
        ? 'Failed calls (incl. commands that exited non-zero):'
        : 'Failed calls:',
  );
  let dropped = 0;
  let length = lines.join('\n').length;
  for (const event of listed) {
    const line = callLine(event);
    if (length + 1 + line.length > budget) {
      dropped += 1;
      continue;
    }
    lines.push(line);
    length += 1 + line.length;
  }
  if (dropped) lines.push(`(${dropped} more not shown — budget exhausted; narrow the range or read in parts)`);
  return lines.join('\n');
}

function toolOutputs(message: StoredMessage, budget: number, eventCount: number): string[] {
  const process = (message.process && typeof message.process === 'object' ? message.process : {}) as {
    agentTools?: { name?: string; resultText?: string }[];
  };
  const entries = (process.agentTools ?? []).filter((e) => typeof e.resultText === 'string' && e.resultText);
  if (entries.length === 0) return [];
  const each = Math.max(300, Math.floor(budget / Math.max(1, eventCount)));
  return [
    `#${message.sequence} tool outputs:`,
    ...entries.map((e) => `  [${e.name ?? 'tool'}] ${cutText(e.resultText!, each, '… (truncated)')}`),
  ];
}

export async function sessionReadTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const parsed = parseSessionReadArgs(args, context.sessionId || undefined);
  if (typeof parsed === 'string') return failResult(parsed);
  const repository = context.services.conversations;
  if (!repository) return failResult('Conversations cannot be read in this environment.', 'unsupported');
  const tags = new Map<string, ConversationTag>((await repository.listTags()).map((tag) => [tag.id, tag]));
  const budget = parsed.ids.length > 1 ? READ_BUDGETS.digest : READ_BUDGETS[parsed.depth];
  const blocks: string[] = [];
  const missing: string[] = [];
  for (const id of parsed.ids) {
    const bundle = await repository.load(id);
    if (!bundle) {
      missing.push(id);
      continue;
    }
    const { conversation } = bundle;
    const messages = [...bundle.messages].sort((a, b) => a.sequence - b.sequence);
    const tagNames = conversation.tagIds.map((t) => tags.get(t)?.name).filter(Boolean);
    const header = [
      quoted(conversation.title),
      plural(messages.length, 'message'),
      `updated ${localStamp(conversation.updatedAt)}`,
      tagNames.length ? `tags: ${tagNames.join('/')}` : 'untagged',
    ].join(' · ');
    const lines = [header, `id=${conversation.id}`];
    if (parsed.depth === 'tools') {
      const events = [...bundle.toolEvents].sort((a, b) => a.sequence - b.sequence);
      lines.push(toolCallReport(events, parsed.includeOk, budget));
      blocks.push(lines.join('\n'));
      continue;
    }
    let shown = messages;
    let omitted = 0;
    if (parsed.fromSequence !== undefined) {
      shown = messages.filter((m) => m.sequence >= parsed.fromSequence!);
      if (parsed.limit !== undefined) shown = shown.slice(0, parsed.limit);
    } else if (parsed.depth === 'digest' && messages.length > 4) {
      shown = [...messages.slice(0, 2), ...messages.slice(-2)];
      omitted = messages.length - 4;
    } else if (parsed.limit !== undefined) shown = messages.slice(0, parsed.limit);
    const each = Math.max(200, Math.floor(budget / Math.max(1, shown.length)));
    shown.forEach((message, index) => {
      if (omitted && index === 2)
        lines.push(
          `… (${plural(omitted, 'message')} omitted in the middle; read them with depth=${quoted('content')} plus from_sequence)`,
        );
      lines.push(messageLine(message, each));
    });
    if (parsed.depth === 'full') {
      const outputs = shown.flatMap((message) => {
        const eventCount = bundle.toolEvents.filter((e) => e.messageId === message.id).length;
        return toolOutputs(message, budget, eventCount);
      });
      if (outputs.length) lines.push('', ...outputs);
    }
    blocks.push(lines.join('\n'));
  }
  if (blocks.length === 0)
    return failResult(
      `None of these sessions were found: ${missing.join(', ')}. Ids must come from session_manage search/list results.`,
      'not_found',
    );
  let content = blocks.join('\n\n---\n\n');
  if (missing.length) content += `\n\n(${plural(missing.length, 'nonexistent id')} skipped)`;
  if (parsed.ids.length === 1 && parsed.depth === 'digest')
    content += `\n\n(This is the digest level. Use depth=${quoted('content')} for the full text, or depth=${quoted('tools')} for tool calls and failures.)`;
  return { ok: true, content, meta: { sessions: blocks.length, depth: parsed.depth, skipped: missing.length } };
}
