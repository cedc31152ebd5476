// After a fill: tells the page the value changed and answers what the
// element now holds; "••••" for a secret field, so the answer never repeats
// a password. Secret: type password, or its autocomplete attribute and name
// (joined by a blank) mention a password, as the locator library decides.
((n) => {
  const el = window.__quorvikRefs?.[n];
  if (!el) return null;
  el.dispatchEvent(new Event('change', { bubbles: true }));
  const hint = ((el.getAttribute('autocomplete') || '') + ' ' + (typeof el.name === 'string' ? el.name : ''))
    .toLowerCase();
  if (el.type === 'password' || /password|passwd|密码/.test(hint)) return '••••';
  return 'value' in el ? String(el.value) : String(el.textContent || '');
})
