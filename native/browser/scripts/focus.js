// Focuses the referenced element and selects all of its text, so that the
// text typed next replaces it. Answers "ok", or "gone".
((n) => {
  const el = window.__quorvikRefs?.[n];
  if (!el || !el.isConnected) return 'gone';
  el.focus();
  if (typeof el.select === 'function') {
    el.select();
  } else if (el.isContentEditable) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  return 'ok';
})
