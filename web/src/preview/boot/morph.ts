// Stream mode: partial HTML rendered by morphing the live document in place. Scripts never run
// and no event-handler attribute ever reaches the live document.

const ISLAND_TYPE = /^text\/(jsx|tsx|babel)$/i;

/** Attributes the bootstrap owns on page elements; a morph keeps them. */
const OWNED = ['data-qv-filled', 'data-qv-sig', 'data-qv-bound', 'loaded', 'missing', 'toolarge', 'data-qv-own-size'];
const ROOT_OWNED = ['data-qv-theme', 'data-qv-theme-vars'];

function isHandler(name: string): boolean {
  return name.length > 2 && name.slice(0, 2).toLowerCase() === 'on';
}

function ownedAttr(el: Element, name: string): boolean {
  if (OWNED.indexOf(name) >= 0 || ROOT_OWNED.indexOf(name) >= 0) return true;
  if (name === 'src' && el.hasAttribute('data-qv-src')) return true;
  return name === 'poster' && el.hasAttribute('data-qv-poster');
}

/** A deep copy without scripts and without on… attributes. */
export function cleanImport(doc: Document, node: Node): Node {
  const copy = doc.importNode(node, true);
  if (copy.nodeType !== 1) return copy;
  const root = copy as Element;
  const all = [root].concat(Array.prototype.slice.call(root.querySelectorAll('*')) as Element[]);
  for (const el of all) {
    if (el.tagName.toLowerCase() === 'script') {
      if (el.parentNode) el.parentNode.removeChild(el);
      continue;
    }
    for (const a of Array.prototype.slice.call(el.attributes) as Attr[]) {
      if (isHandler(a.name)) el.removeAttribute(a.name);
    }
  }
  return copy;
}

function syncAttributes(live: Element, incoming: Element): void {
  for (const a of Array.prototype.slice.call(incoming.attributes) as Attr[]) {
    if (isHandler(a.name) || ownedAttr(live, a.name)) continue;
    if (live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
  }
  for (const a of Array.prototype.slice.call(live.attributes) as Attr[]) {
    if (!incoming.hasAttribute(a.name) && !ownedAttr(live, a.name)) live.removeAttribute(a.name);
  }
}

function isScript(n: Node): boolean {
  return n.nodeType === 1 && (n as Element).tagName.toLowerCase() === 'script';
}

export function localSignature(el: Element): string {
  return ['path', 'line', 'lines', 'block'].map((n) => (el.getAttribute(n) || '').trim()).join('|');
}

function filledForSameSignature(live: Element, incoming: Element): boolean {
  return live.hasAttribute('data-qv-filled') && live.getAttribute('data-qv-sig') === localSignature(incoming);
}

/** Morphs the children of `live` into those of `incoming`, skipping incoming scripts. */
export function morphChildren(doc: Document, live: Node, incoming: Node): void {
  const next = Array.prototype.filter.call(incoming.childNodes, (n: Node) => !isScript(n)) as Node[];
  let i = 0;
  for (; i < next.length; i++) {
    const want = next[i] as Node;
    const have = live.childNodes[i];
    if (!have) {
      live.appendChild(cleanImport(doc, want));
      continue;
    }
    if (have.nodeType === want.nodeType && have.nodeName === want.nodeName) {
      if (have.nodeType === 1) {
        const el = have as Element;
        if (filledForSameSignature(el, want as Element)) continue;
        syncAttributes(el, want as Element);
        morphChildren(doc, el, want);
      } else if (have.nodeValue !== want.nodeValue) {
        have.nodeValue = want.nodeValue;
      }
      continue;
    }
    live.replaceChild(cleanImport(doc, want), have);
  }
  while (live.childNodes.length > i) live.removeChild(live.lastChild as Node);
}

const HEAD_KINDS = 'style, link[rel~="stylesheet"], title, meta[name="viewport"]';

function morphHead(doc: Document, incoming: Document): void {
  const head = doc.head;
  if (!head) return;
  const want = Array.prototype.slice.call(incoming.head ? incoming.head.querySelectorAll(HEAD_KINDS) : []) as Element[];
  const have = (Array.prototype.slice.call(head.querySelectorAll(HEAD_KINDS)) as Element[]).filter(
    (el) => !el.hasAttribute('data-qv-theme-vars') && !el.hasAttribute('data-qv-kit'),
  );
  want.forEach((w, k) => {
    const h = have[k];
    if (h && h.tagName === w.tagName) {
      if (w.tagName.toLowerCase() === 'style' || w.tagName.toLowerCase() === 'title') {
        if (h.textContent !== w.textContent) h.textContent = w.textContent;
      }
      syncAttributes(h, w);
    } else if (h) {
      head.replaceChild(cleanImport(doc, w), h);
    } else {
      const vars = head.querySelector('style[data-qv-theme-vars]');
      head.insertBefore(cleanImport(doc, w), vars);
    }
  });
  for (let k = want.length; k < have.length; k++) {
    const h = have[k] as Element;
    if (h.parentNode) h.parentNode.removeChild(h);
  }
}

/** Renders streamed html into `doc`; kit CSS, when given, replaces the kit style sheet. */
export function renderStreamHtml(doc: Document, html: string, css: string | undefined): void {
  if (typeof css === 'string' && doc.head) {
    let kit = doc.head.querySelector('style[data-qv-kit]');
    if (!kit) {
      kit = doc.createElement('style');
      kit.setAttribute('data-qv-kit', '');
      doc.head.insertBefore(kit, doc.head.firstChild);
    }
    if (kit.textContent !== css) kit.textContent = css;
  }
  const incoming = new DOMParser().parseFromString(html, 'text/html');
  for (const s of Array.prototype.slice.call(incoming.querySelectorAll('script')) as HTMLScriptElement[]) {
    if (ISLAND_TYPE.test(s.type) && !s.hasAttribute('data-target')) {
      const ph = incoming.createElement('div');
      ph.className = 'qv-island-pending';
      if (s.parentNode) s.parentNode.replaceChild(ph, s);
    }
  }
  morphHead(doc, incoming);
  syncAttributes(doc.body, incoming.body);
  morphChildren(doc, doc.body, incoming.body);
}
