/** The composer's at-sign file references inside a message text. */

export type MessagePart =
  | { kind: 'text'; text: string }
  | { kind: 'ref'; raw: string; path: string; isDir: boolean; fromLine?: number; toLine?: number };

// An at sign at the start or after white space or an opening mark; a quoted or plain path;
// an optional ":L12" or ":L12-L20" / ":L12-20" range.
const REFERENCE = /(^|[\s(（[【>])@(?:"([^"\n]+)"|([A-Za-z0-9_./-]+))(?::L(\d+)(?:-L?(\d+))?)?/gu;
// What may follow a plain (unquoted) reference.
const PLAIN_END = /^(?:$|[\s)，。、；：！？）])/u;

export function splitFileReferences(text: string): MessagePart[] {
  const parts: MessagePart[] = [];
  const pushText = (value: string) => {
    if (!value) return;
    const last = parts[parts.length - 1];
    if (last?.kind === 'text') last.text += value;
    else parts.push({ kind: 'text', text: value });
  };
  let cursor = 0;
  for (const match of text.matchAll(REFERENCE)) {
    const [whole, lead = '', quoted, plain, from, to] = match;
    let path = quoted ?? plain ?? '';
    if (path === '/') continue;
    if (plain !== undefined && !PLAIN_END.test(text.slice(match.index + whole.length))) continue;
    const start = match.index + lead.length;
    pushText(text.slice(cursor, start));
    const isDir = path.endsWith('/');
    if (isDir) path = path.replace(/\/+$/, '');
    const part: MessagePart = { kind: 'ref', raw: text.slice(start, match.index + whole.length), path, isDir };
    if (from !== undefined) {
      part.fromLine = Number(from);
      part.toLine = to !== undefined ? Number(to) : part.fromLine;
    }
    parts.push(part);
    cursor = match.index + whole.length;
  }
  pushText(text.slice(cursor));
  return parts;
}

export function referenceBaseName(path: string): string {
  const segments = path.split('/').filter(Boolean);
  return segments[segments.length - 1] ?? path;
}

export function referenceLabel(ref: Extract<MessagePart, { kind: 'ref' }>): string {
  let name = referenceBaseName(ref.path);
  const attachment = /^att-\d{14}-(.+)$/.exec(name);
  if (attachment?.[1]?.includes('-')) name = attachment[1];
  if (ref.isDir) return `${name}/`;
  if (ref.fromLine === undefined) return name;
  return ref.toLine !== undefined && ref.toLine !== ref.fromLine
    ? `${name}:${ref.fromLine}-${ref.toLine}`
    : `${name}:${ref.fromLine}`;
}
