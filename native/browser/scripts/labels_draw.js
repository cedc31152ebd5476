// Draws a coloured box and an "e<n>" tag over every numbered element in the
// viewport, lowest numbers first, at most 150, into one layer of our
// overlay. Called with the overlay function; answers how many it drew.
((overlay) => {
  const root = overlay();
  const layer = document.createElement('div');
  window.__qvLabels = layer;
  const refs = window.__quorvikRefs || {};
  let n = 0;
  for (const key of Object.keys(refs)) {
    const el = refs[key];
    if (!el || !el.isConnected) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) {
      continue;
    }
    if (++n > 150) break;
    const hue = (Number(key) * 47) % 360;
    const box = document.createElement('div');
    box.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;` +
      `border:1.5px solid hsl(${hue},90%,45%)`;
    const tag = document.createElement('div');
    tag.textContent = 'e' + key;
    tag.style.cssText = `position:absolute;right:-1px;top:-15px;background:hsl(${hue},90%,40%);color:#fff;` +
      'font:600 10px/14px monospace;padding:0 3px';
    box.appendChild(tag);
    layer.appendChild(box);
  }
  root.appendChild(layer);
  return Math.min(n, 150);
})
