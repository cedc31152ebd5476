/** Line diffs of two accessibility snapshots, and the change report the model reads after an action. */

export interface DiffRecord {
  added: string[];
  gone: string[];
  removed: number;
  ratio: number;
}

export interface ChangeReport {
  diff: DiffRecord;
  text: string;
  compact?: string;
  readouts?: string[] | undefined;
}

const isFoldNote = (line: string) => line.trimStart().startsWith('… ');

export function comparableLines(text: string): string[] {
  return text.split('\n').filter((line) => line.trim() !== '' && !isFoldNote(line));
}

/** A line without its first position, so an element that only moved is the same line. */
export function normalLine(line: string): string {
  return line.replace(/ @-?\d+,-?\d+/, '').trim();
}

export function diffTreeLines(oldText: string, newText: string): DiffRecord {
  const oldLines = comparableLines(oldText);
  const newLines = comparableLines(newText);
  const pool = new Map<string, number>();
  for (const line of oldLines) {
    const key = normalLine(line);
    pool.set(key, (pool.get(key) ?? 0) + 1);
  }
  const added: string[] = [];
  for (const line of newLines) {
    const key = normalLine(line);
    const left = pool.get(key) ?? 0;
    if (left > 0) pool.set(key, left - 1);
    else added.push(line.trim());
  }
  const gone: string[] = [];
  for (const [key, count] of pool) for (let i = 0; i < count; i++) gone.push(key);
  return {
    added,
    gone,
    removed: gone.length,
    ratio: (added.length + gone.length) / Math.max(1, oldLines.length + newLines.length),
  };
}

const readoutLine = (readout: string) => `text "${readout.replace(/"/g, "'")}" [readout]`;

/** Changed readouts (counters, clocks) join the diff as added and gone lines; the ratio stays. */
export function withReadouts(diff: DiffRecord, oldReadouts: unknown, newReadouts: unknown): DiffRecord {
  if (!Array.isArray(oldReadouts) || !Array.isArray(newReadouts)) return diff;
  const before = oldReadouts.map(String);
  const after = newReadouts.map(String);
  const added = [...diff.added, ...after.filter((r) => !before.includes(r)).map(readoutLine)];
  const goneReadouts = before.filter((r) => !after.includes(r)).map(readoutLine);
  return { ...diff, added, gone: [...diff.gone, ...goneReadouts], removed: diff.removed + goneReadouts.length };
}

function isScrollNoise(line: string): boolean {
  const trimmed = line.trim();
  if (/^scrollbar\b/.test(trimmed)) return true;
  return /^scroll\b/.test(trimmed) && !trimmed.includes('"');
}

function scrollPositions(lines: string[]): string {
  const found: string[] = [];
  for (const line of lines)
    for (const m of line.matchAll(/\[(?:vertical|horizontal) (\d+(?:\.\d+)?)%\]/g)) found.push(m[1]!);
  return found.sort().join(',');
}

/** More than scroll noise changed: a real line, or a scroll position that moved. */
export function treeReallyChanged(report: ChangeReport | null): boolean {
  if (!report) return false;
  const { added, gone } = report.diff;
  if ([...added, ...gone].some((line) => !isScrollNoise(line))) return true;
  const before = scrollPositions(gone);
  const after = scrollPositions(added);
  return before !== '' && after !== '' && before !== after;
}

/** The role and name of a line, else its first 60 characters. */
function lineHead(line: string): string {
  const m = /^(\S+)( "[^"]*")?/.exec(line.trim());
  if (m && m[2]) return `${m[1]}${m[2]}`;
  return line.trim().slice(0, 60);
}

export function describeUiChanges(report: ChangeReport | null): string {
  if (!report) return '';
  const { added, gone, removed, ratio } = report.diff;
  if (added.length === 0 && removed === 0) return 'Accessibility tree: no change.';
  if (ratio > 0.6) {
    let text = comparableLines(report.compact ?? report.text).join('\n');
    if (text.length > 6000) text = `${text.slice(0, 6000)}\n… (truncated; snapshot for the rest)`;
    const folded = /snapshot with ref=e\d+ to expand/.test(text)
      ? ' (deeper branches are folded; snapshot with a ref to expand one)'
      : '';
    return `The UI changed substantially (likely a new screen or dialog). Current structure${folded}:\n${text}`;
  }
  let out = `UI changes since your last snapshot: +${added.length} \u2212${removed} (new lines marked *; refs you already have keep working):\n`;
  out += added
    .slice(0, 40)
    .map((line) => `* ${line}`)
    .join('\n');
  if (added.length > 40) out += `\n… and ${added.length - 40} more new line(s)`;
  if (removed > 0) {
    const heads = gone.slice(0, 8).map(lineHead);
    out += `\nGone: ${heads.join(', ')}`;
    if (removed > heads.length) out += `, and ${removed - heads.length} more`;
  }
  return out;
}
