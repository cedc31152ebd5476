/**
 * The conversation text a feedback report carries: the turn around the rated answer (or the last
 * three turns, or the whole conversation), one block per message, secrets masked, long texts cut
 * from the front.
 */
import { turnErrorText } from '../../agent/run';
import type { DraftProcess } from '../../agent/turn/records';
import { composerContentText } from '../../core/conversations/composerPrefixes';
import { t } from '../../core/i18n/i18n';
import { maskSecrets } from '../../core/secretMask';
import { describeToolStep, matchToolEntries, parseTurnSegments } from '../../view';
import type { SessionMessage } from '../services';

export type FeedbackScope = 'turn' | 'recent' | 'session';

export const SNAPSHOT_MAX = 60_000;
const RECENT_TURNS = 3;

export interface FeedbackSnapshot {
  text: string;
  messageCount: number;
  redacted: boolean;
  truncated: boolean;
}

function imageCount(content: unknown): number {
  if (!Array.isArray(content)) return 0;
  return content.filter((part) => {
    const type = (part as { type?: unknown } | null)?.type;
    return typeof type === 'string' && type.startsWith('image');
  }).length;
}

/** A turn's error as the chat shows it: the service code's text, else the message. */
export function turnErrorLine(error: unknown): string {
  if (!error) return '';
  if (typeof error === 'string') return error;
  const e = error as { code?: unknown; message?: unknown };
  const message = typeof e.message === 'string' ? e.message : '';
  if (typeof e.code === 'number' && e.code !== 0) return `${turnErrorText(e.code, message)} (${e.code})`;
  return message || String(error);
}

function traceOf(error: unknown): string {
  const trace = error && typeof error === 'object' ? (error as { traceId?: unknown }).traceId : undefined;
  return typeof trace === 'string' ? trace : '';
}

function userBlock(message: SessionMessage): string {
  const lines = [t('system:feedback.snapshot.user')];
  const question = composerContentText(message.content).trim();
  if (question) lines.push(question);
  const images = imageCount(message.content);
  if (images) lines.push(t('system:feedback.snapshot.images', { count: images }));
  return lines.length > 1 ? lines.join('\n') : `${lines[0]}\n${t('system:feedback.snapshot.empty')}`;
}

function assistantBlock(message: SessionMessage): string {
  const heading =
    t('system:feedback.snapshot.assistant') +
    (message.model ? t('system:feedback.snapshot.model', { model: message.model }) : '');
  const body: string[] = [];
  const content = composerContentText(message.content);
  const { segments } = parseTurnSegments(content);
  const tools = segments.flatMap((s) => (s.type === 'tool' ? [s.tool] : []));
  if (tools.length) {
    const entries = matchToolEntries(segments, (message.process as DraftProcess | undefined)?.agentTools);
    const steps = segments.flatMap((s, i) => {
      if (s.type !== 'tool') return [];
      const step = describeToolStep(s.tool.name, entries[i]?.args, s.tool.arg);
      return [`- ${step.verb}${step.detail ? ` ${step.detail}` : ''}`];
    });
    body.push([t('system:feedback.snapshot.process', { count: tools.length }), ...steps].join('\n'));
    const texts = segments.flatMap((s) => (s.type === 'text' && s.text.trim() ? [s.text.trim()] : []));
    if (texts.length) body.push(texts.join('\n\n'));
  } else {
    const answer = segments
      .flatMap((s) => (s.type === 'text' ? [s.text] : []))
      .join('')
      .trim();
    if (answer) body.push(answer);
  }
  if (message.status === 'error') body.push(t('system:feedback.snapshot.failed') + turnErrorLine(message.error));
  const trace = traceOf(message.error);
  if (trace) body.push(`trace: ${trace}`);
  if (message.stopped) body.push(t('system:feedback.snapshot.stopped'));
  if (message.interrupted) body.push(t('system:feedback.snapshot.interrupted'));
  return body.length ? [heading, ...body].join('\n') : `${heading}\n${t('system:feedback.snapshot.empty')}`;
}

/** The messages a scope takes around the anchor, or null when there is nothing to send. */
export function snapshotRange(
  messages: readonly SessionMessage[],
  anchorKey: string | undefined,
  scope: FeedbackScope,
): SessionMessage[] | null {
  if (!messages.length) return null;
  const anchor = anchorKey === undefined ? messages.length - 1 : messages.findIndex((m) => m.key === anchorKey);
  if (anchor < 0) return null;
  let start = 0;
  let end = messages.length - 1;
  if (scope !== 'session') {
    const wanted = scope === 'turn' ? 1 : RECENT_TURNS;
    let found = 0;
    start = anchor;
    for (let i = anchor; i >= 0 && found < wanted; i--) {
      if (messages[i]!.role === 'user') {
        start = i;
        found += 1;
      }
    }
    end = anchor;
    while (end + 1 < messages.length && messages[end + 1]!.role === 'assistant') end += 1;
  }
  const taken = messages.slice(start, end + 1).filter((m) => m.status !== 'pending' && m.status !== 'streaming');
  return taken.length ? taken : null;
}

export function buildSnapshot(
  messages: readonly SessionMessage[],
  anchorKey: string | undefined,
  scope: FeedbackScope,
): FeedbackSnapshot | null {
  const range = snapshotRange(messages, anchorKey, scope);
  if (!range) return null;
  const joined = range.map((m) => (m.role === 'user' ? userBlock(m) : assistantBlock(m))).join('\n\n');
  const masked = maskSecrets(joined, t('system:feedback.redacted'));
  const truncated = masked.text.length > SNAPSHOT_MAX;
  const text = truncated
    ? `${t('system:feedback.snapshot.omitted')}\n\n${masked.text.slice(masked.text.length - SNAPSHOT_MAX)}`
    : masked.text;
  return { text, messageCount: range.length, redacted: masked.redacted, truncated };
}
