import {
  clampBezel,
  displacementPixels,
  displacementScales,
  isRefractKind,
  MapCache,
  overrideNumber,
  REFRACT_PRESETS,
  type RefractKind,
} from './refractionMath';

const SVG_NS = 'http://www.w3.org/2000/svg';

interface Tracked {
  kind: RefractKind;
  size: string;
  filter: SVGFilterElement | null;
  pending: boolean;
}

const mapCache = new MapCache<string>(48);
let filterCounter = 0;

/** Refraction runs only on phones in Chromium-family web views with the liquid-glass theme. */
export function refractionActive(doc: Document = document): boolean {
  const root = doc.documentElement;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem('quorvik.refraction');
  } catch {
    stored = null;
  }
  const ua = navigator.userAgent;
  const chromium = /(Chrome|Chromium|Edg)\//.test(ua) && !/iPhone|iPad|iPod/.test(ua);
  return (
    stored !== 'off' &&
    root.getAttribute('data-theme') === 'liquid-glass' &&
    root.getAttribute('data-form-factor') === 'phone' &&
    root.getAttribute('data-glass') !== 'off' &&
    chromium
  );
}

function mapUrl(width: number, height: number, radius: number, bezel: number, magnify: number): string | null {
  const key = `${width}x${height}r${radius}b${bezel}m${magnify}`;
  const cached = mapCache.get(key);
  if (cached) return cached;
  const half = width * height > 120_000;
  const w = Math.max(2, half ? Math.round(width / 2) : width);
  const h = Math.max(2, half ? Math.round(height / 2) : height);
  const scale = w / width;
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const image = ctx.createImageData(w, h);
  image.data.set(displacementPixels(w, h, radius * scale, bezel * scale, magnify));
  ctx.putImageData(image, 0, 0);
  const url = canvas.toDataURL('image/png');
  mapCache.set(key, url);
  return url;
}

function holder(doc: Document): SVGSVGElement {
  let svg = doc.querySelector<SVGSVGElement>('svg[data-glass-refraction]');
  if (!svg) {
    svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('data-glass-refraction', '');
    svg.setAttribute('width', '0');
    svg.setAttribute('height', '0');
    svg.setAttribute('aria-hidden', 'true');
    svg.style.cssText = 'position:absolute;width:0;height:0;overflow:hidden;pointer-events:none;';
    doc.body.appendChild(svg);
  }
  return svg;
}

function el<K extends string>(doc: Document, name: K, attrs: Record<string, string | number>): SVGElement {
  const node = doc.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node as SVGElement;
}

function buildFilter(doc: Document, id: string, url: string, w: number, h: number, scales: number[]): SVGFilterElement {
  const filter = el(doc, 'filter', {
    id,
    x: 0,
    y: 0,
    width: w,
    height: h,
    filterUnits: 'userSpaceOnUse',
    'color-interpolation-filters': 'sRGB',
  }) as SVGFilterElement;
  filter.appendChild(
    el(doc, 'feImage', { href: url, x: 0, y: 0, width: w, height: h, result: 'map', preserveAspectRatio: 'none' }),
  );
  if (scales.length === 1) {
    filter.appendChild(
      el(doc, 'feDisplacementMap', {
        in: 'SourceGraphic',
        in2: 'map',
        scale: scales[0]!,
        xChannelSelector: 'R',
        yChannelSelector: 'G',
      }),
    );
    return filter;
  }
  const channels = [
    '1 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 1 0',
    '0 0 0 0 0  0 1 0 0 0  0 0 0 0 0  0 0 0 1 0',
    '0 0 0 0 0  0 0 0 0 0  0 0 1 0 0  0 0 0 1 0',
  ];
  scales.forEach((scale, i) => {
    filter.appendChild(
      el(doc, 'feDisplacementMap', {
        in: 'SourceGraphic',
        in2: 'map',
        scale,
        xChannelSelector: 'R',
        yChannelSelector: 'G',
        result: `d${i}`,
      }),
    );
    filter.appendChild(
      el(doc, 'feColorMatrix', { in: `d${i}`, type: 'matrix', values: channels[i]!, result: `c${i}` }),
    );
  });
  filter.appendChild(el(doc, 'feBlend', { in: 'c0', in2: 'c1', mode: 'screen', result: 'rg' }));
  filter.appendChild(el(doc, 'feBlend', { in: 'rg', in2: 'c2', mode: 'screen' }));
  return filter;
}

/** Tracks every element marked data-refract and keeps its backdrop filter up to date. */
export function installRefraction(doc: Document = document): () => void {
  if (typeof MutationObserver === 'undefined') return () => undefined;
  const tracked = new Map<HTMLElement, Tracked>();
  const resize =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver((entries) => entries.forEach((e) => schedule(e.target as HTMLElement)));

  const clear = (node: HTMLElement, state: Tracked) => {
    node.style.removeProperty('backdrop-filter');
    node.style.removeProperty('-webkit-backdrop-filter');
    state.filter?.remove();
    state.filter = null;
    state.size = '';
  };

  const rebuild = (node: HTMLElement) => {
    const state = tracked.get(node);
    if (!state) return;
    state.pending = false;
    if (!refractionActive(doc)) {
      clear(node, state);
      return;
    }
    const box = node.getBoundingClientRect();
    const w = Math.round(box.width);
    const h = Math.round(box.height);
    if (!w || !h) return;
    const cs = getComputedStyle(node);
    const preset = REFRACT_PRESETS[state.kind];
    const radius = Math.min(parseFloat(cs.borderTopLeftRadius) || 0, w / 2, h / 2);
    const bezel = clampBezel(overrideNumber(cs.getPropertyValue('--refract-bezel'), preset.bezel), w, h);
    const strength = overrideNumber(cs.getPropertyValue('--refract-strength'), preset.strength);
    const magnify = overrideNumber(cs.getPropertyValue('--refract-magnify'), preset.magnify);
    const blur = overrideNumber(cs.getPropertyValue('--refract-blur'), preset.blur);
    const saturate = overrideNumber(cs.getPropertyValue('--refract-saturate'), 1.7);
    const url = mapUrl(w, h, radius, bezel, magnify);
    if (!url) return;
    filterCounter += 1;
    const id = `glass-refract-${filterCounter}`;
    const filter = buildFilter(doc, id, url, w, h, displacementScales(strength, preset.chroma));
    holder(doc).appendChild(filter);
    const value = `url(#${id}) blur(${blur.toFixed(1)}px) saturate(${saturate}) brightness(1.04)`;
    node.style.setProperty('backdrop-filter', value);
    node.style.setProperty('-webkit-backdrop-filter', value);
    state.filter?.remove();
    state.filter = filter;
    state.size = `${w}x${h}`;
  };

  function schedule(node: HTMLElement): void {
    const state = tracked.get(node);
    if (!state || state.pending) return;
    const box = node.getBoundingClientRect();
    if (state.filter && state.size === `${Math.round(box.width)}x${Math.round(box.height)}` && refractionActive(doc))
      return;
    state.pending = true;
    requestAnimationFrame(() => rebuild(node));
  }

  const track = (node: HTMLElement) => {
    const kind = node.getAttribute('data-refract');
    const existing = tracked.get(node);
    if (!isRefractKind(kind)) {
      if (existing) {
        clear(node, existing);
        tracked.delete(node);
        resize?.unobserve(node);
      }
      return;
    }
    if (existing) {
      existing.kind = kind;
      existing.size = '';
    } else {
      tracked.set(node, { kind, size: '', filter: null, pending: false });
      resize?.observe(node);
    }
    schedule(node);
  };

  const scan = (root: ParentNode) => root.querySelectorAll<HTMLElement>('[data-refract]').forEach(track);
  scan(doc);
  const rescheduleAll = () =>
    tracked.forEach((state, node) => {
      state.size = '';
      schedule(node);
    });
  const mutations = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes' && record.target === doc.documentElement) {
        rescheduleAll();
        continue;
      }
      if (record.type === 'attributes') track(record.target as HTMLElement);
      record.addedNodes.forEach((n) => {
        if (n instanceof HTMLElement) {
          if (n.hasAttribute('data-refract')) track(n);
          scan(n);
        }
      });
      record.removedNodes.forEach((n) => {
        if (!(n instanceof HTMLElement)) return;
        for (const node of [n, ...n.querySelectorAll<HTMLElement>('[data-refract]')]) {
          const state = tracked.get(node);
          if (state) {
            state.filter?.remove();
            tracked.delete(node);
            resize?.unobserve(node);
          }
        }
      });
    }
  });
  mutations.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-refract'] });
  mutations.observe(doc.documentElement, {
    attributes: true,
    attributeFilter: ['data-theme', 'data-glass', 'data-form-factor'],
  });
  return () => {
    mutations.disconnect();
    resize?.disconnect();
    tracked.forEach((state, node) => clear(node, state));
    tracked.clear();
  };
}
