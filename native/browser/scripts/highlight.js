// A short-lived labelled box around the referenced element, drawn into our
// overlay (which lets clicks through), and the title mark of a tab we work
// in. Called with the reference number, the label and the overlay function.
((n, label, overlay) => {
  const el = window.__quorvikRefs?.[n];
  if (!el || !el.isConnected) return;
  if (!document.title.startsWith('🤖 ')) document.title = '🤖 ' + document.title;
  const root = overlay();
  const r = el.getBoundingClientRect();
  const box = document.createElement('div');
  box.style.cssText = `position:fixed;left:${r.left - 3}px;top:${r.top - 3}px;width:${r.width + 6}px;` +
    `height:${r.height + 6}px;border:2px solid #ff7f27;border-radius:6px;background:rgba(255,127,39,.12);` +
    'box-shadow:0 0 0 4px rgba(255,127,39,.25);transition:opacity .3s';
  const tag = document.createElement('div');
  tag.textContent = label;
  tag.style.cssText = 'position:absolute;left:-2px;top:-24px;background:#ff7f27;color:#fff;' +
    'font:600 12px/20px system-ui;padding:0 8px;border-radius:4px;white-space:nowrap';
  box.appendChild(tag);
  root.appendChild(box);
  setTimeout(() => {
    box.style.opacity = '0';
    setTimeout(() => box.remove(), 320);
  }, 900);
})
