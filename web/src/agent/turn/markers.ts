/** Inline structure of an assistant message: tool markers and turn-event markers. */
import type { MessageSegment } from './records';

export function escapeMarkerAttr(value: unknown): string {
  return String(value ?? '')
    .replace(/[\r\n]+/g, ' ')
    .replace(/&/g, '&amp;')
    .replace(/"/g, '&quot;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .trim();
}

export function unescapeMarkerAttr(value: string): string {
  return value
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

export function toolUseMarker(tool: { id?: string; name: string; arg?: string; count?: number }): string {
  const attrs: string[] = [];
  if (tool.id !== undefined) attrs.push(`id="${escapeMarkerAttr(tool.id)}"`);
  attrs.push(`name="${escapeMarkerAttr(tool.name)}"`);
  if (tool.arg !== undefined) attrs.push(`arg="${escapeMarkerAttr(tool.arg)}"`);
  if (tool.count !== undefined) attrs.push(`count="${tool.count}"`);
  return `<tool_use ${attrs.join(' ')}/>`;
}

export function turnEventMarker(id: string): string {
  return `<turn_event id="${escapeMarkerAttr(id)}"/>`;
}

// One pattern for both markers; attribute values are quoted or free of ">" and quotes.
const MARKER = /<tool_use\s+((?:"[^"]*"|[^>"])*?)\/?>(?:\s*<\/tool_use>)?|<turn_event\s+id="([^"]*)"\s*\/?>/g;
const ATTR = /(\w+)="([^"]*)"/g;

function markerAttrs(text: string): Record<string, string> {
  const attrs: Record<string, string> = {};
  for (const match of text.matchAll(ATTR)) attrs[match[1]!] = unescapeMarkerAttr(match[2]!);
  return attrs;
}

export function parseMessageSegments(text: string): MessageSegment[] {
  const segments: MessageSegment[] = [];
  let last = 0;
  const pushText = (piece: string) => {
    const trimmed = piece.trim();
    if (trimmed) segments.push({ type: 'text', text: trimmed });
  };
  for (const match of text.matchAll(MARKER)) {
    pushText(text.slice(last, match.index));
    last = match.index! + match[0].length;
    if (match[2] !== undefined) {
      const id = unescapeMarkerAttr(match[2]);
      if (id) segments.push({ type: 'event', id });
      continue;
    }
    const attrs = markerAttrs(match[1] ?? '');
    if (!attrs.name) continue;
    const tool: { id?: string; name: string; arg?: string; count?: number } = { name: attrs.name };
    if (attrs.id !== undefined) tool.id = attrs.id;
    if (attrs.arg !== undefined) tool.arg = attrs.arg;
    if (attrs.count !== undefined) {
      const count = Number.parseInt(attrs.count, 10);
      if (Number.isFinite(count)) tool.count = count;
    }
    segments.push({ type: 'tool', tool });
  }
  pushText(text.slice(last));
  return segments;
}

export function stripMarkers(text: string): string {
  return text
    .replace(MARKER, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** A subagent's current step for its task card: the first line of its narration's last paragraph. */
export function subagentHeadline(content: string): string {
  const text = stripMarkers(content.replace(/<think>[\s\S]*?(?:<\/think>|$)/g, ''));
  const paragraphs = text.split(/\n\s*\n/).filter((p) => p.trim());
  const line = (paragraphs[paragraphs.length - 1] ?? '').trim().split('\n')[0]?.trim() ?? '';
  return line.length > 80 ? `${line.slice(0, 80)}…` : line;
}

export function lastAnswerText(text: string): string {
  const segments = parseMessageSegments(text);
  let lastTool = -1;
  segments.forEach((s, i) => {
    if (s.type === 'tool') lastTool = i;
  });
  const after = segments.slice(lastTool + 1).filter((s): s is { type: 'text'; text: string } => s.type === 'text');
  if (after.length)
    return after
      .map((s) => s.text)
      .join('\n\n')
      .trim();
  const texts = segments.filter((s): s is { type: 'text'; text: string } => s.type === 'text');
  return texts.length ? texts[texts.length - 1]!.text.trim() : '';
}

const IMAGE_PROGRESS_LINE = /^[ \t>*_]*(?:\u{1F3A8}|\u{1F5BC}\uFE0F?)[ \t>*_]*(?:生成中|正在生成)[.。．…]*[ \t*_]*$/u;

/**
 * Once a text holds a markdown image, the progress lines written while it was generated ("🎨 正在生成…")
 * are dropped; `keep` leaves the text as it is.
 */
export function dropImagePlaceholders(text: string, keep = false): string {
  if (keep || !/!\[[^\]]*\]\(/.test(text)) return text;
  return text
    .split('\n')
    .filter((line) => !IMAGE_PROGRESS_LINE.test(line))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
