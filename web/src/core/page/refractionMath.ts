export type RefractKind = 'bar' | 'lens' | 'sheet' | 'menu';

export interface RefractPreset {
  bezel: number;
  strength: number;
  magnify: number;
  blur: number;
  chroma: number;
}

export const REFRACT_PRESETS: Readonly<Record<RefractKind, RefractPreset>> = {
  bar: { bezel: 15, strength: 24, magnify: 0, blur: 2.4, chroma: 0 },
  lens: { bezel: 14, strength: 22, magnify: 0.22, blur: 0.4, chroma: 0.2 },
  sheet: { bezel: 22, strength: 20, magnify: 0, blur: 12, chroma: 0 },
  menu: { bezel: 18, strength: 18, magnify: 0, blur: 9, chroma: 0 },
};

export function isRefractKind(value: unknown): value is RefractKind {
  return value === 'bar' || value === 'lens' || value === 'sheet' || value === 'menu';
}

/** A custom property that is empty or not a finite number falls back to the preset. */
export function overrideNumber(raw: string | null | undefined, fallback: number): number {
  const text = (raw ?? '').trim();
  if (!text) return fallback;
  const value = Number(text);
  return Number.isFinite(value) ? value : fallback;
}

/** At least 2, at most half the shorter side minus 1. */
export function clampBezel(bezel: number, width: number, height: number): number {
  return Math.max(2, Math.min(bezel, Math.min(width, height) / 2 - 1));
}

/** Displacement scales: one, or three (red, green, blue) when the kind has chroma. */
export function displacementScales(strength: number, chroma: number): number[] {
  const base = 2 * strength;
  return chroma > 0 ? [base * (1 + 0.22 * chroma), base, base * (1 - 0.22 * chroma)] : [base];
}

let profile: Float64Array | null = null;

function surface(x: number): number {
  const c = Math.min(1, Math.max(0, x));
  return Math.pow(1 - Math.pow(1 - c, 4), 0.25);
}

/** 256 samples of the refraction across the bezel, normalised to a largest value of 1. */
export function displacementProfile(): Float64Array {
  if (profile) return profile;
  const out = new Float64Array(256);
  let max = 0;
  for (let r = 0; r < 256; r++) {
    const x = Math.max(0.015, (r + 0.5) / 256);
    const slope = ((surface(x + 0.002) - surface(x - 0.002)) / 0.004) * 0.6;
    const a = Math.atan(slope);
    const b = Math.asin(Math.sin(a) / 1.5);
    out[r] = Math.tan(a - b) * (0.35 + surface(x));
    max = Math.max(max, Math.abs(out[r]!));
  }
  if (max > 0) for (let r = 0; r < 256; r++) out[r]! /= max;
  profile = out;
  return out;
}

/** Signed distance from a point (relative to the centre) to a rounded rectangle. */
function roundedRectDistance(dx: number, dy: number, halfW: number, halfH: number, radius: number): number {
  const qx = Math.abs(dx) - halfW + radius;
  const qy = Math.abs(dy) - halfH + radius;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - radius;
}

/**
 * RGBA pixels of the displacement map: red and green carry the x and y displacement
 * (128 = none), blue 128, alpha 255.
 */
export function displacementPixels(
  width: number,
  height: number,
  radius: number,
  bezel: number,
  magnify: number,
): Uint8ClampedArray {
  const samples = displacementProfile();
  const pixels = new Uint8ClampedArray(width * height * 4);
  const halfW = width / 2;
  const halfH = height / 2;
  for (let py = 0; py < height; py++) {
    for (let px = 0; px < width; px++) {
      const dx = px + 0.5 - halfW;
      const dy = py + 0.5 - halfH;
      let vx = 0;
      let vy = 0;
      const distance = roundedRectDistance(dx, dy, halfW, halfH, radius);
      if (distance <= 0) {
        const depth = -distance;
        if (depth < bezel) {
          const magnitude = samples[Math.min(255, Math.floor((depth / bezel) * 256))]! * Math.min(1, depth);
          const ex = Math.abs(dx) - halfW + radius + bezel;
          const ey = Math.abs(dy) - halfH + radius + bezel;
          let nx: number;
          let ny: number;
          if (ex > 0 && ey > 0) {
            const len = Math.hypot(ex, ey);
            nx = ex / len;
            ny = ey / len;
          } else if (ex > ey) {
            nx = 1;
            ny = 0;
          } else {
            nx = 0;
            ny = 1;
          }
          vx = -Math.sign(dx || 1) * nx * magnitude;
          vy = -Math.sign(dy || 1) * ny * magnitude;
        }
        if (magnify > 0) {
          vx -= (dx / halfW) * magnify;
          vy -= (dy / halfH) * magnify;
        }
      }
      const i = (py * width + px) * 4;
      pixels[i] = 128 + 127 * Math.max(-1, Math.min(1, vx));
      pixels[i + 1] = 128 + 127 * Math.max(-1, Math.min(1, vy));
      pixels[i + 2] = 128;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

/** Most-recently-used cache; a hit moves the entry to the newest position. */
export class MapCache<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly limit = 48) {}
  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }
  set(key: string, value: V): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
}
