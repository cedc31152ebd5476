// Empties our overlay: label layers left behind and highlight boxes.
(() => {
  const root = window.__qvRoot;
  if (root) while (root.firstChild) root.firstChild.remove();
})()
