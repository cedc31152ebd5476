/** CSV and TSV text as a table for the file viewer: header, padded rows, a cap on rows. */

export const CSV_MAX_ROWS = 1001;

export interface CsvTable {
  header: string[];
  rows: string[][];
  /** Input remained after the row cap. */
  truncated: boolean;
  width: number;
}

/** Parses `text` with quoted fields ("" for a quote), CR, LF or CRLF row ends; tab for ".tsv" names. */
export function parseCsv(text: string, name: string): CsvTable {
  const delimiter = /\.tsv$/i.test(name) ? '\t' : ',';
  const src = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const parsed: string[][] = [];
  let row: string[] = [];
  let field = '';
  let i = 0;
  const endRow = () => {
    row.push(field);
    field = '';
    if (!(row.length === 1 && row[0] === '')) parsed.push(row);
    row = [];
  };
  while (i < src.length && parsed.length < CSV_MAX_ROWS) {
    const c = src[i]!;
    if (c === '"' && field === '') {
      // A quoted field runs to the next quote that is not doubled.
      i += 1;
      while (i < src.length) {
        if (src[i] === '"') {
          if (src[i + 1] === '"') {
            field += '"';
            i += 2;
            continue;
          }
          i += 1;
          break;
        }
        field += src[i];
        i += 1;
      }
      continue;
    }
    if (c === delimiter) {
      row.push(field);
      field = '';
    } else if (c === '\r' || c === '\n') {
      endRow();
      if (c === '\r' && src[i + 1] === '\n') i += 1;
    } else field += c;
    i += 1;
  }
  const truncated = parsed.length >= CSV_MAX_ROWS && i < src.length;
  if (parsed.length < CSV_MAX_ROWS && (field !== '' || row.length > 0)) endRow();
  const width = parsed.reduce((max, r) => Math.max(max, r.length), 0);
  const padded = parsed.map((r) => (r.length < width ? [...r, ...Array<string>(width - r.length).fill('')] : r));
  return { header: padded[0] ?? [], rows: padded.slice(1), truncated, width };
}
