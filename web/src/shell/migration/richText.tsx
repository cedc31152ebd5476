/** Locale texts with inline marks: <nums> for tabular figures, <code> for monospace. */
import type { ReactNode } from 'react';

const MARK = /<(nums|code)>([\s\S]*?)<\/\1>/g;

export function richText(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(MARK)) {
    if (match.index > last) out.push(text.slice(last, match.index));
    const inner = match[2] ?? '';
    out.push(
      match[1] === 'nums' ? (
        <span key={match.index} className="tabular-nums">
          {inner}
        </span>
      ) : (
        <code key={match.index} className="font-mono text-xs">
          {inner}
        </code>
      ),
    );
    last = match.index + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}
