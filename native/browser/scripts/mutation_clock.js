// Milliseconds since the last DOM mutation that did not come from our own
// overlay. The first run in a document installs the observer and answers "0".
(() => {
  if (window.__qvMut === undefined) {
    window.__qvMut = performance.now();
    const own = (node) => !!node && (node.__qvOverlay === true || (!!node.parentNode && node.parentNode.__qvOverlay === true));
    const foreign = (record) => {
      if (own(record.target)) return false;
      for (const n of record.addedNodes) if (own(n)) return false;
      for (const n of record.removedNodes) if (own(n)) return false;
      return true;
    };
    new MutationObserver((records) => {
      if (records.some(foreign)) window.__qvMut = performance.now();
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }
  return String(Math.round(performance.now() - window.__qvMut));
})()
