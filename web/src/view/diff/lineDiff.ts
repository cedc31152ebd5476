/** A line diff with context hunks (Myers), for the diff views. */
import { splitLines } from '../turn/todoProgress';

export interface DiffLine {
  kind: 'add' | 'del' | 'ctx';
  text: string;
  oldLine?: number;
  newLine?: number;
}

export interface DiffHunk {
  oldStart: number;
  newStart: number;
  lines: DiffLine[];
}

export interface FileDiff {
  hunks: DiffHunk[];
  adds: number;
  dels: number;
  identical?: boolean;
  wholesale?: boolean;
}

const CONTEXT = 3;
// Beyond this many edits the alignment is not worth its cost; the change shows as one block.
const MAX_EDITS = 4000;

type Op = { kind: 'add' | 'del' | 'ctx'; a: number; b: number };

function myers(a: string[], b: string[]): Op[] | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MAX_EDITS);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= max; d += 1) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x += 1;
        y += 1;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        const ops: Op[] = [];
        let cx = n;
        let cy = m;
        for (let dd = d; dd > 0; dd -= 1) {
          const pv = trace[dd]!;
          const kk = cx - cy;
          const prevK = kk === -dd || (kk !== dd && pv[offset + kk - 1]! < pv[offset + kk + 1]!) ? kk + 1 : kk - 1;
          const px = pv[offset + prevK]!;
          const py = px - prevK;
          while (cx > px && cy > py) {
            cx -= 1;
            cy -= 1;
            ops.push({ kind: 'ctx', a: cx, b: cy });
          }
          if (cx === px) {
            cy -= 1;
            ops.push({ kind: 'add', a: cx, b: cy });
          } else {
            cx -= 1;
            ops.push({ kind: 'del', a: cx, b: cy });
          }
        }
        while (cx > 0 && cy > 0) {
          cx -= 1;
          cy -= 1;
          ops.push({ kind: 'ctx', a: cx, b: cy });
        }
        return ops.reverse();
      }
    }
  }
  return null;
}

export function lineDiff(before: string, after: string): FileDiff {
  const a = splitLines(before);
  const b = splitLines(after);
  if (before === after) return { hunks: [], adds: 0, dels: 0, identical: true };
  const ops = myers(a, b);
  if (!ops) {
    const lines: DiffLine[] = [
      ...a.map((text, i) => ({ kind: 'del' as const, text, oldLine: i + 1 })),
      ...b.map((text, i) => ({ kind: 'add' as const, text, newLine: i + 1 })),
    ];
    return { hunks: [{ oldStart: 1, newStart: 1, lines }], adds: b.length, dels: a.length, wholesale: true };
  }
  const lines: DiffLine[] = ops.map((op) =>
    op.kind === 'ctx'
      ? { kind: 'ctx', text: a[op.a]!, oldLine: op.a + 1, newLine: op.b + 1 }
      : op.kind === 'del'
        ? { kind: 'del', text: a[op.a]!, oldLine: op.a + 1 }
        : { kind: 'add', text: b[op.b]!, newLine: op.b + 1 },
  );
  const changes = lines.flatMap((l, i) => (l.kind === 'ctx' ? [] : [i]));
  const hunks: DiffHunk[] = [];
  let g = 0;
  while (g < changes.length) {
    let h = g;
    while (h + 1 < changes.length && changes[h + 1]! - changes[h]! <= 2 * CONTEXT + 1) h += 1;
    const from = Math.max(0, changes[g]! - CONTEXT);
    const to = Math.min(lines.length, changes[h]! + CONTEXT + 1);
    const before = lines.slice(0, from);
    hunks.push({
      oldStart: before.filter((l) => l.kind !== 'add').length + 1,
      newStart: before.filter((l) => l.kind !== 'del').length + 1,
      lines: lines.slice(from, to),
    });
    g = h + 1;
  }
  return {
    hunks,
    adds: lines.filter((l) => l.kind === 'add').length,
    dels: lines.filter((l) => l.kind === 'del').length,
  };
}
