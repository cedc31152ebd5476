// Chooses the first option of the referenced element whose value, or whose
// trimmed text, equals v. Answers "ok", "nooption" or "gone".
((n, v) => {
  const el = window.__quorvikRefs?.[n];
  if (!el || !el.isConnected) return 'gone';
  const option = Array.from(el.options || []).find((o) => o.value === v || o.text.trim() === v);
  if (!option) return 'nooption';
  el.value = option.value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return 'ok';
})
