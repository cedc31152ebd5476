// Layout fixes applied to every preview page: header alignment follows the data, and SVGs get a
// sensible width.

export const SVG_SCALE_MAX = 1.25;
const MAX_ALIGNED_ROWS = 500;

function sideOf(win: Window, cell: Element): string {
  const cs = win.getComputedStyle(cell);
  const align = cs.textAlign;
  const rtl = cs.direction === 'rtl';
  if (align === 'end') return rtl ? 'left' : 'right';
  if (align === 'start' || align === '' || align === '-webkit-auto') return rtl ? 'right' : 'left';
  return align;
}

export function alignTable(win: Window, table: HTMLTableElement): void {
  try {
    const rows = Array.prototype.slice.call(table.rows) as HTMLTableRowElement[];
    if (rows.length === 0 || rows.length > MAX_ALIGNED_ROWS) return;
    for (const r of rows) {
      for (const c of Array.prototype.slice.call(r.cells) as HTMLTableCellElement[]) if (c.rowSpan > 1) return;
    }
    const head: HTMLTableRowElement[] = [];
    const body: HTMLTableRowElement[] = [];
    let seenBody = false;
    for (const r of rows) {
      const inHead = r.parentElement !== null && r.parentElement.tagName.toLowerCase() === 'thead';
      const allHeader = Array.prototype.every.call(r.cells, (c: Element) => c.tagName.toLowerCase() === 'th');
      if (inHead || (!seenBody && allHeader && r.cells.length > 0)) head.push(r);
      else {
        seenBody = true;
        body.push(r);
      }
    }
    const sides: (string | null | undefined)[] = [];
    for (const r of body) {
      let col = 0;
      for (const c of Array.prototype.slice.call(r.cells) as HTMLTableCellElement[]) {
        if (c.colSpan === 1 && c.tagName.toLowerCase() === 'td') {
          const side = sideOf(win, c);
          if (sides[col] === undefined) sides[col] = side;
          else if (sides[col] !== side) sides[col] = null;
        }
        col += c.colSpan;
      }
    }
    for (const r of head) {
      let col = 0;
      for (const c of Array.prototype.slice.call(r.cells) as HTMLTableCellElement[]) {
        const side = sides[col];
        if (c.colSpan === 1 && side && sideOf(win, c) !== side) c.style.textAlign = side;
        col += c.colSpan;
      }
    }
  } catch {
    // a table that cannot be read keeps its look
  }
}

export function sizeSvgs(win: Window, doc: Document): void {
  for (const svg of Array.prototype.slice.call(doc.querySelectorAll('svg[viewBox]')) as SVGSVGElement[]) {
    try {
      if (svg.style.maxWidth || svg.hasAttribute('data-qv-own-size')) continue;
      const w = svg.getAttribute('width');
      if (w && !/%\s*$/.test(w)) continue;
      const parts = (svg.getAttribute('viewBox') || '').trim().split(/[\s,]+/);
      const width = Number(parts[2]);
      if (!(width > 40)) continue;
      const cs = win.getComputedStyle(svg);
      if (cs.maxWidth && cs.maxWidth !== 'none' && cs.maxWidth !== '100%') {
        svg.setAttribute('data-qv-own-size', '');
        continue;
      }
      svg.style.maxWidth = Math.round(width * SVG_SCALE_MAX) + 'px';
      if (!svg.style.marginLeft && !svg.style.marginRight) {
        svg.style.marginLeft = 'auto';
        svg.style.marginRight = 'auto';
      }
      if (cs.display === 'inline') svg.style.display = 'block';
    } catch {
      // next one
    }
  }
}
