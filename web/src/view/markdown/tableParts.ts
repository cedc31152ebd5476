/**
 * A table block split into parts that render apart: the header, and runs of body rows each
 * written under the same header and delimiter rows. A table's rows are independent of each
 * other (each is one line, its cells counted against the header alone), so every part renders
 * its rows as the whole table would; the renderer puts them back under one table element.
 * While an answer streams, only the part holding the growing last row changes, so an update
 * costs that part instead of the whole table, which for a long table was the largest single
 * task of a stream.
 */

/** Body rows per part. */
export const TABLE_PART_ROWS = 8;

export interface TableParts {
  /** The header and delimiter rows, each ending with a line end. */
  head: string;
  /** The body rows in runs of at most TABLE_PART_ROWS, each run after `head`. */
  parts: string[];
}

// Every line of a split table starts with a pipe (what writers of long tables use); a line that
// does not might start another block or continue a row lazily, so such a block stays whole.
const PIPE_LINE = /^ {0,3}\|/;
const DELIMITER_CELL = /^:?-+:?$/;

/** The cells of a row: split at pipes not escaped, its outer pipes dropped, each trimmed. */
export function rowCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  let backslashes = 0;
  for (let i = row.length - 2; i >= 0 && row[i] === '\\'; i -= 1) backslashes += 1;
  if (row.endsWith('|') && backslashes % 2 === 0) row = row.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < row.length; i += 1) {
    const c = row[i]!;
    if (c === '\\' && i + 1 < row.length) {
      cell += c + row[i + 1];
      i += 1;
    } else if (c === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += c;
    }
  }
  cells.push(cell.trim());
  return cells;
}

/**
 * The parts of `block` when it is one table with at least one body row, every line starting
 * with a pipe and its delimiter row matching its header; null for anything else, which then
 * renders whole. Blank lines after the table are not part of any row.
 */
export function splitTable(block: string, rowsPerPart = TABLE_PART_ROWS): TableParts | null {
  if (!PIPE_LINE.test(block)) return null;
  let end = block.length;
  while (end > 0 && (block[end - 1] === '\n' || block[end - 1] === '\r' || block[end - 1] === ' ')) end -= 1;
  const lines = block.slice(0, end).split('\n');
  if (lines.length < 3 || !lines.every((line) => PIPE_LINE.test(line))) return null;
  const header = rowCells(lines[0]!);
  const delimiter = rowCells(lines[1]!);
  if (header.length !== delimiter.length || !delimiter.every((cell) => DELIMITER_CELL.test(cell))) return null;
  const head = `${lines[0]}\n${lines[1]}\n`;
  const parts: string[] = [];
  for (let i = 2; i < lines.length; i += rowsPerPart) {
    parts.push(`${head}${lines.slice(i, i + rowsPerPart).join('\n')}\n`);
  }
  return { head, parts };
}
