// The overlay every drawing of ours goes into: a fixed, click-through host
// on the document element with a closed shadow root. The host carries
// __qvOverlay, so the snapshot skips it and the settle wait ignores its
// changes. Answers the shadow root, creating host and root when missing.
(() => {
  const w = window;
  if (!w.__qvHost || !w.__qvHost.isConnected) {
    const host = document.createElement('div');
    host.__qvOverlay = true;
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;inset:0;pointer-events:none;z-index:2147483647';
    w.__qvRoot = host.attachShadow({ mode: 'closed' });
    document.documentElement.appendChild(host);
    w.__qvHost = host;
  }
  return w.__qvRoot;
})
