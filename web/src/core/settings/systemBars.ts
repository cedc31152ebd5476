import { callLocalNative } from '../host/callNative';
import { getCapabilities, hasNativeHost } from '../host/nativeHost';

export interface SystemBarsOverride {
  color: string;
  dark: boolean;
}

interface SystemBarsBridge {
  apply(color: string, dark: boolean): void;
}

let lastLaunchColor: string | null = null;
let canvasContext: CanvasRenderingContext2D | null | undefined;

/**
 * The override is the document's: data attributes on the root element, set while the page that
 * paints its own background shows, like the scheme class the bars' dark flag otherwise follows.
 */
const OVERRIDE_COLOR = 'systemBarsColor';
const OVERRIDE_DARK = 'systemBarsDark';

function currentOverride(): SystemBarsOverride | null {
  const data = document.documentElement.dataset;
  const color = data[OVERRIDE_COLOR];
  return color ? { color, dark: data[OVERRIDE_DARK] === 'true' } : null;
}

function bridge(): SystemBarsBridge | undefined {
  const candidate = (globalThis as { QuorvikSystemBars?: SystemBarsBridge }).QuorvikSystemBars;
  return candidate && typeof candidate.apply === 'function' ? candidate : undefined;
}

function pixelContext(): CanvasRenderingContext2D | null {
  if (canvasContext !== undefined) return canvasContext;
  if (typeof document === 'undefined') return null;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    canvasContext = canvas.getContext('2d', { willReadFrequently: true });
  } catch {
    canvasContext = null;
  }
  return canvasContext;
}

function sample(ctx: CanvasRenderingContext2D, base: string, color: string): [number, number, number] {
  // Paint the base, then the colour over it: an unreadable colour leaves the base as fill style.
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, 1, 1);
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, 1, 1);
  const data = ctx.getImageData(0, 0, 1, 1).data;
  return [data[0]!, data[1]!, data[2]!];
}

/** "#rrggbb" of an opaque colour; an unreadable or translucent colour reads differently over black and white. */
export function cssColorToHex(color: string): string | undefined {
  const ctx = pixelContext();
  if (!ctx) return undefined;
  const black = sample(ctx, '#000000', color);
  const white = sample(ctx, '#ffffff', color);
  if (black.some((v, i) => v !== white[i])) return undefined;
  return `#${black.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

export function applySystemBars(): void {
  if (typeof document === 'undefined') return;
  const bars = bridge();
  const override = currentOverride();
  if (bars && override) {
    try {
      bars.apply(override.color, override.dark);
    } catch {
      // ignored
    }
    return;
  }
  if (!document.body) return;
  const hex = cssColorToHex(getComputedStyle(document.body).backgroundColor);
  if (!hex) return;
  if (bars) {
    try {
      bars.apply(hex, document.documentElement.classList.contains('dark'));
    } catch {
      // ignored
    }
    return;
  }
  if (!hasNativeHost() || getCapabilities().family !== 'desktop' || hex === lastLaunchColor) return;
  lastLaunchColor = hex;
  callLocalNative('launch_background_set', { color: hex }).catch(() => {
    // forgotten, so the next application sends it again
    if (lastLaunchColor === hex) lastLaunchColor = null;
  });
}

/** Sets (or, with null, clears) the colour the system bars keep while a page paints its own background. */
export function setSystemBarsOverride(value: SystemBarsOverride | null): void {
  if (typeof document === 'undefined') return;
  const data = document.documentElement.dataset;
  if (value) {
    data[OVERRIDE_COLOR] = value.color;
    data[OVERRIDE_DARK] = String(value.dark);
  } else {
    delete data[OVERRIDE_COLOR];
    delete data[OVERRIDE_DARK];
  }
  applySystemBars();
}
