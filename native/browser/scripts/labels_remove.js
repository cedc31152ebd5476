// Takes the label layer of a screenshot away again.
(() => {
  if (window.__qvLabels) {
    window.__qvLabels.remove();
    window.__qvLabels = null;
  }
})()
