// The locator library the browser tool installs in a page: finds an element again by label, role
// and name, text or CSS; describes a numbered element by its most stable locator; tells secret
// fields; extracts values; and runs the pointing picker. It numbers elements through the page's one
// reference registry (__qvIds, __qvNext, __quorvikRefs), shared with the native page scripts.
// Installed once per document; the caller appends its call expression after this text.
(() => {
  const w = window;
  if (w.__qvLoc) return;
  const norm = (s) =>
    String(s == null ? '' : s)
      .replace(/\s+/g, ' ')
      .trim();
  const ids = w.__qvIds instanceof WeakMap ? w.__qvIds : (w.__qvIds = new WeakMap());
  const refs = w.__quorvikRefs && typeof w.__quorvikRefs === 'object' ? w.__quorvikRefs : (w.__quorvikRefs = {});
  const assign = (el) => {
    let n = ids.get(el);
    if (n === undefined) {
      n = (typeof w.__qvNext === 'number' ? w.__qvNext : 0) + 1;
      w.__qvNext = n;
      ids.set(el, n);
    }
    refs[n] = el;
    return n;
  };
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const role = (el) => {
    const explicit = el.getAttribute('role');
    if (explicit) return explicit;
    switch (el.tagName) {
      case 'A':
        return 'link';
      case 'BUTTON':
        return 'button';
      case 'SELECT':
        return 'combobox';
      case 'TEXTAREA':
        return 'textbox';
      case 'INPUT': {
        const type = (el.getAttribute('type') || 'text').toLowerCase();
        if (type === 'checkbox' || type === 'radio') return type;
        if (['submit', 'button', 'reset', 'image'].includes(type)) return 'button';
        return 'textbox';
      }
      default:
        return el.tagName.toLowerCase();
    }
  };
  const label = (el) => {
    const aria = norm(el.getAttribute('aria-label'));
    if (aria) return aria;
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const text = norm(
        by
          .split(/\s+/)
          .map((id) => document.getElementById(id))
          .filter(Boolean)
          .map((n) => n.innerText)
          .join(' '),
      );
      if (text) return text;
    }
    const first = el.labels && el.labels[0];
    if (first) {
      const copy = first.cloneNode(true);
      copy.querySelectorAll('input,select,textarea,button,option').forEach((n) => n.remove());
      const text = norm(copy.textContent);
      if (text) return text;
    }
    return norm(el.getAttribute('placeholder'));
  };
  const name = (el) => {
    let text = label(el) || norm(el.getAttribute('title')) || norm(el.getAttribute('alt')) || norm(el.innerText);
    if (!text && el.tagName === 'INPUT' && ['submit', 'button'].includes((el.type || '').toLowerCase()))
      text = norm(el.value);
    return text.slice(0, 120);
  };
  const field = (el) =>
    ['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName) ||
    el.isContentEditable ||
    ['textbox', 'combobox', 'searchbox', 'switch', 'checkbox'].includes(el.getAttribute('role') || '');
  const textOf = (el) => norm(el.innerText) || norm(el.value);
  const CANDIDATES =
    'a,button,input,select,textarea,summary,label,option,[role],[tabindex],[contenteditable=""],[contenteditable="true"],[onclick]';
  const candidates = () => {
    const out = new Set(document.querySelectorAll(CANDIDATES));
    if (document.body)
      for (const el of document.body.querySelectorAll('*')) {
        if (getComputedStyle(el).cursor !== 'pointer') continue;
        const parent = el.parentElement;
        if (!parent || getComputedStyle(parent).cursor !== 'pointer') out.add(el);
      }
    return [...out];
  };
  const choose = (els, wanted, read) => {
    const want = norm(wanted);
    const exact = els.filter((el) => read(el) === want);
    return exact.length ? exact : els.filter((el) => read(el).includes(want));
  };
  const find = (loc) => {
    let els = (loc.css ? [...document.querySelectorAll(loc.css)] : candidates()).filter(visible);
    if (loc.label != null) els = choose(els.filter(field), loc.label, label);
    if (loc.role != null) els = els.filter((el) => role(el) === loc.role);
    if (loc.name != null) els = choose(els, loc.name, name);
    if (loc.text != null) {
      const found = choose(els, loc.text, textOf);
      if (found.length || !document.body) els = found;
      else {
        const withText = [...document.body.querySelectorAll('*')].filter(
          (el) => visible(el) && [...el.childNodes].some((n) => n.nodeType === 3 && norm(n.nodeValue)),
        );
        els = choose(withText, loc.text, (el) => norm(el.innerText));
      }
    }
    return els;
  };
  const element = (id) => {
    const el = refs[id];
    return el && el.isConnected ? el : null;
  };
  const STABLE_ID = /^[A-Za-z][A-Za-z0-9_-]{1,40}$/;
  const describe = (id) => {
    const el = element(id);
    if (!el) return '';
    const options = [];
    const lab = field(el) ? label(el) : '';
    if (lab) options.push({ label: lab });
    const nm = name(el);
    if (nm && nm.length <= 80) options.push({ role: role(el), name: nm });
    const elId = el.getAttribute('id');
    if (elId && STABLE_ID.test(elId) && !/\d{3}/.test(elId)) options.push({ css: '#' + CSS.escape(elId) });
    const attr = el.getAttribute('name');
    if (attr) options.push({ css: el.tagName.toLowerCase() + '[name="' + attr.replace(/"/g, '') + '"]' });
    const found = options.map((loc) => ({ loc, els: find(loc) }));
    const unique = found.find((f) => f.els.length === 1 && f.els[0] === el);
    if (unique) return JSON.stringify(unique.loc);
    const within = found.find((f) => f.els.includes(el));
    if (within) return JSON.stringify({ ...within.loc, nth: within.els.indexOf(el) });
    return '';
  };
  // A label stands for its control: the native fill types into the control of a label it is given.
  const secret = (id) => {
    const own = element(id);
    if (!own) return false;
    const el = own.tagName === 'LABEL' && own.control ? own.control : own;
    const hint = (
      (el.getAttribute('autocomplete') || '') +
      ' ' +
      (typeof el.name === 'string' ? el.name : '')
    ).toLowerCase();
    return el.type === 'password' || /password|passwd|密码/.test(hint);
  };
  const resolve = (loc) => {
    const els = find(loc || {});
    const el = els[loc && typeof loc.nth === 'number' ? loc.nth : 0];
    return JSON.stringify(el ? { id: assign(el), count: els.length } : { id: 0, count: 0 });
  };
  const extract = (loc, attr, all) => {
    const els = find(loc || {});
    const read = (el) =>
      attr === 'value'
        ? String(el.value == null ? '' : el.value)
        : attr && attr !== 'text'
          ? el.getAttribute(attr)
          : textOf(el);
    return JSON.stringify((all ? els : els.slice(0, 1)).map(read));
  };
  const pick = (tip) => {
    if (w.__qvPickStop) w.__qvPickStop();
    w.__qvPick = { state: 'waiting' };
    const host = document.createElement('div');
    host.__qvOverlay = true;
    host.style.cssText = 'position:fixed;inset:0;pointer-events:none;z-index:2147483647';
    const root = host.attachShadow({ mode: 'closed' });
    const box = document.createElement('div');
    box.style.cssText =
      'position:fixed;display:none;border:2px solid #ff7f27;background:rgba(255,127,39,.15);border-radius:4px;box-sizing:border-box';
    const bar = document.createElement('div');
    bar.textContent = tip;
    bar.style.cssText =
      'position:fixed;top:12px;left:50%;transform:translateX(-50%);background:#ff7f27;color:#fff;font:600 13px/20px system-ui;padding:6px 14px;border-radius:9999px;box-shadow:0 2px 8px rgba(0,0,0,.3)';
    root.append(box, bar);
    document.documentElement.appendChild(host);
    const swallow = (e) => {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
    };
    const move = (e) => {
      const el = e.target;
      if (!(el instanceof Element)) return;
      const r = el.getBoundingClientRect();
      box.style.display = 'block';
      box.style.left = r.left - 2 + 'px';
      box.style.top = r.top - 2 + 'px';
      box.style.width = r.width + 4 + 'px';
      box.style.height = r.height + 4 + 'px';
    };
    const click = (e) => {
      swallow(e);
      const el = e.target instanceof Element ? e.target : null;
      if (!el) return;
      w.__qvPick = { state: 'done', id: assign(el), role: role(el), name: name(el) };
      stop();
    };
    const key = (e) => {
      if (e.key !== 'Escape') return;
      swallow(e);
      w.__qvPick = { state: 'cancelled' };
      stop();
    };
    const events = [
      ['mousemove', move],
      ['mousedown', swallow],
      ['mouseup', swallow],
      ['pointerdown', swallow],
      ['pointerup', swallow],
      ['click', click],
      ['keydown', key],
    ];
    for (const [type, fn] of events) w.addEventListener(type, fn, true);
    function stop() {
      for (const [type, fn] of events) w.removeEventListener(type, fn, true);
      host.remove();
      w.__qvPickStop = null;
    }
    w.__qvPickStop = stop;
    return 'ok';
  };
  w.__qvLoc = { resolve, describe, secret, extract, pick };
})();
