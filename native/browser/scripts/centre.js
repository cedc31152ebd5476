// Scrolls the referenced element to the middle of the viewport and answers
// the JSON text [x, y] of its centre, or null when the reference is gone.
((n) => {
  const refs = window.__quorvikRefs;
  if (!refs) return null;
  const el = refs[n];
  if (!el || !el.isConnected) return null;
  el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  const r = el.getBoundingClientRect();
  return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);
})
