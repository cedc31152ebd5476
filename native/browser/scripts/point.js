// What lies under a viewport point (a page point for a full-page shot,
// which is scrolled to the middle first): the element a user would act on
// there, numbered through the registry. Answers the JSON text of
// {id, x, y, target}, {x, y} over nothing, or {outside, x, y}.
((px, py, full, number) => {
  let x = px;
  let y = py;
  if (full) {
    window.scrollTo(window.scrollX, Math.max(0, py - innerHeight / 2));
    x = px - window.scrollX;
    y = py - window.scrollY;
  }
  if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return JSON.stringify({ outside: true, x, y });
  let el = document.elementFromPoint(x, y);
  while (el && el.shadowRoot) {
    const inner = el.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === el) break;
    el = inner;
  }
  if (!el || el === document.body || el === document.documentElement) return JSON.stringify({ x, y });

  const NATIVE = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY', 'LABEL', 'OPTION', 'CANVAS',
    'IFRAME', 'VIDEO']);
  const ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'tab', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'textbox', 'combobox', 'switch', 'option', 'searchbox', 'slider', 'spinbutton', 'treeitem']);
  const parentOf = (e) => {
    if (e.parentElement) return e.parentElement;
    const p = e.parentNode;
    return p && p.nodeType === 11 && p.host ? p.host : null;
  };
  const pointer = (e) => getComputedStyle(e).cursor === 'pointer';
  const candidate = (e) => NATIVE.has(e.tagName) || ROLES.has(e.getAttribute('role')) || e.isContentEditable ||
    e.hasAttribute('onclick') || typeof e.onclick === 'function' || e.tabIndex >= 0 || pointer(e);

  let target = el;
  for (let e = el; e && e.nodeType === 1 && e !== document.body; e = parentOf(e)) {
    if (candidate(e)) {
      target = e;
      break;
    }
  }
  if (!NATIVE.has(target.tagName) && pointer(target)) {
    for (let p = parentOf(target); p && p.nodeType === 1 && p !== document.body && pointer(p); p = parentOf(p)) {
      target = p;
    }
  }
  const id = number(target);
  const raw = target.getAttribute('aria-label') || target.getAttribute('title') || target.innerText ||
    (typeof target.value === 'string' ? target.value : '') || '';
  const name = String(raw).replace(/\s+/g, ' ').trim().slice(0, 60);
  let hint = null;
  if (typeof target.className === 'string') {
    hint = target.className.split(' ').find((c) => /[A-Za-z]{3}/.test(c)) || null;
  }
  let desc = target.getAttribute('role') || target.tagName.toLowerCase();
  if (name) desc += ' ' + JSON.stringify(name);
  else if (hint) desc += ' .' + hint;
  return JSON.stringify({ id, x, y, target: desc });
})
