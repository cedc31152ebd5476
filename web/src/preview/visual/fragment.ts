// Checks and cleaning of the HTML fragments a page is made of.

const VOID = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'source',
  'track',
  'wbr',
]);
const OPTIONAL_CLOSE = new Set([
  'p',
  'li',
  'dt',
  'dd',
  'tr',
  'td',
  'th',
  'thead',
  'tbody',
  'tfoot',
  'option',
  'colgroup',
  'rt',
  'rp',
]);
const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title']);
const DOCUMENT_LEVEL = new Set(['html', 'head', 'body']);

const TAG =
  /<!--[\s\S]*?(?:-->|$)|<!doctype[^>]*>|<(\/?)([A-Za-z][A-Za-z0-9-]*)\b((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>/gi;

/** Nothing when `html` is a complete fragment; else why not. */
export function fragmentProblem(html: string): string | undefined {
  const stack: string[] = [];
  TAG.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = TAG.exec(html))) {
    const whole = m[0];
    if (whole.startsWith('<!--')) continue;
    const name = (m[2] || '').toLowerCase();
    if (whole.toLowerCase().startsWith('<!doctype') || DOCUMENT_LEVEL.has(name)) {
      return 'contains document-level tags (<!doctype>, <html>, <head> or <body>); a section is only the content inside the page. Put styles and external scripts in `head`.';
    }
    const closing = m[1] === '/';
    if (!closing) {
      if (VOID.has(name) || m[4] === '/') continue;
      if (RAW_TEXT.has(name)) {
        const end = html.toLowerCase().indexOf('</' + name, TAG.lastIndex);
        if (end < 0) return `\`<${name}>\` is never closed.`;
        TAG.lastIndex = end;
        stack.push(name);
        continue;
      }
      stack.push(name);
      continue;
    }
    const at = stack.lastIndexOf(name);
    const above = at < 0 ? [] : stack.slice(at + 1);
    if (at < 0 || above.some((t) => !OPTIONAL_CLOSE.has(t)))
      return `\`</${name}>\` has no matching \`<${name}>\` before it.`;
    stack.length = at;
  }
  const open = stack.filter((t) => !OPTIONAL_CLOSE.has(t));
  if (open.length === 0) return undefined;
  return `\`<${open[0]}>\` is never closed` + (open.length > 1 ? ` (${open.length} elements are left open)` : '') + '.';
}

/** What cleaning removed from one section. */
export type Stripped = string[];

/**
 * Section html outside figures: the components do the styling, so styles, scripts, class, style
 * and event-handler attributes go; h1 and h2 become h3; tables scroll sideways in their own box.
 */
export function cleanSectionHtml(html: string): { html: string; stripped: Stripped } {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const stripped = new Set<string>();
  const root = tpl.content;
  for (const el of Array.from(root.querySelectorAll('style, script'))) {
    stripped.add(el.tagName.toLowerCase() === 'style' ? '<style>' : '<script>');
    el.remove();
  }
  for (const el of Array.from(root.querySelectorAll('h1, h2'))) {
    const h3 = document.createElement('h3');
    for (const a of Array.from(el.attributes)) h3.setAttribute(a.name, a.value);
    while (el.firstChild) h3.appendChild(el.firstChild);
    el.replaceWith(h3);
  }
  for (const el of Array.from(root.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) {
      const name = a.name.toLowerCase();
      if (name === 'class' || name === 'style') stripped.add(name);
      else if (name.length > 2 && name.startsWith('on')) stripped.add('event handlers');
      else continue;
      el.removeAttribute(a.name);
    }
  }
  for (const table of Array.from(root.querySelectorAll('table'))) {
    const parent = table.parentElement;
    if (parent && parent.tagName.toLowerCase() === 'div' && parent.classList.contains('qv-table')) continue;
    const box = document.createElement('div');
    box.className = 'qv-table';
    table.replaceWith(box);
    box.appendChild(table);
  }
  const order = ['<style>', '<script>', 'class', 'style', 'event handlers'];
  return { html: tpl.innerHTML, stripped: order.filter((s) => stripped.has(s)) };
}

/** Lede, step titles and results: only b, strong, em, i, code, br and a (href only) survive. */
export function cleanInlineHtml(html: string): string {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const keep = new Set(['b', 'strong', 'em', 'i', 'code', 'br', 'a']);
  const walk = (node: ParentNode) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType !== 1) continue;
      const el = child as Element;
      walk(el);
      const tag = el.tagName.toLowerCase();
      if (!keep.has(tag)) {
        if (tag === 'script' || tag === 'style') el.remove();
        else el.replaceWith(...Array.from(el.childNodes));
        continue;
      }
      for (const a of Array.from(el.attributes)) if (!(tag === 'a' && a.name === 'href')) el.removeAttribute(a.name);
    }
  };
  walk(tpl.content);
  return tpl.innerHTML;
}
