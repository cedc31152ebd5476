/** The terminal's colours and font, read from the page's CSS custom properties with fixed defaults. */

export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

type Slot = Exclude<keyof TerminalTheme, 'selectionBackground'>;

const DEFAULTS: Record<Slot, [string, string]> = {
  background: ['#1c1c1e', '--term-bg'],
  foreground: ['#e0e0e0', '--term-fg'],
  cursor: ['#e0e0e0', '--term-fg'],
  black: ['#4a4a4a', '--term-black'],
  red: ['#d95f5f', '--term-red'],
  green: ['#6cbf7a', '--term-green'],
  yellow: ['#d9b45f', '--term-yellow'],
  blue: ['#6f8fd9', '--term-blue'],
  magenta: ['#b57fd9', '--term-magenta'],
  cyan: ['#6fbfc9', '--term-cyan'],
  white: ['#d0d0d0', '--term-white'],
  brightBlack: ['#7a7a7a', '--term-bright-black'],
  brightRed: ['#f07070', '--term-bright-red'],
  brightGreen: ['#84d992', '--term-bright-green'],
  brightYellow: ['#f0cc70', '--term-bright-yellow'],
  brightBlue: ['#86a6f0', '--term-bright-blue'],
  brightMagenta: ['#cc96f0', '--term-bright-magenta'],
  brightCyan: ['#86d6e0', '--term-bright-cyan'],
  brightWhite: ['#f5f5f5', '--term-bright-white'],
};

/** Something that paints a CSS colour and tells what it became, e.g. a 1×1 canvas context. */
export interface ColourProbe {
  fillStyle: string | CanvasGradient | CanvasPattern;
}

function canvasProbe(): ColourProbe | null {
  if (typeof document === 'undefined') return null;
  try {
    return document.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
}

const BLACK = /^(#000(000)?|black|rgba?\(\s*0\s*,\s*0\s*,\s*0\s*(,\s*1(\.0*)?\s*)?\))$/i;

/**
 * A CSS colour as #rrggbb, or null when the canvas does not take it: an invalid value leaves the
 * probe's previous colour, so it is tried over two different probes (#000000, then #010203).
 */
export function normaliseColour(value: string, probe: ColourProbe | null = canvasProbe()): string | null {
  const v = value.trim();
  if (!v || !probe) return null;
  const paint = (start: string) => {
    probe.fillStyle = start;
    probe.fillStyle = v;
    return String(probe.fillStyle);
  };
  const first = paint('#000000');
  if (first === '#000000' && !BLACK.test(v)) {
    const second = paint('#010203');
    if (second === '#010203') return null;
    return /^#[0-9a-f]{6}$/i.test(second) ? second.toLowerCase() : null;
  }
  return /^#[0-9a-f]{6}$/i.test(first) ? first.toLowerCase() : null;
}

export function readTerminalTheme(
  read: (property: string) => string = (p) =>
    typeof document === 'undefined' ? '' : getComputedStyle(document.documentElement).getPropertyValue(p),
  probe: ColourProbe | null = canvasProbe(),
): TerminalTheme {
  const theme = {} as TerminalTheme;
  for (const [slot, [fallback, property]] of Object.entries(DEFAULTS) as [Slot, [string, string]][]) {
    theme[slot] = normaliseColour(read(property), probe) ?? fallback;
  }
  theme.selectionBackground = 'rgba(255,255,255,0.25)';
  const fg = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(theme.foreground);
  if (fg) {
    const [r, g, b] = fg.slice(1).map((h) => parseInt(h, 16));
    theme.selectionBackground = `rgba(${r},${g},${b},0.25)`;
  }
  return theme;
}

const FONT_STACK = [
  'JetBrains Mono Variable',
  'ui-monospace',
  'SF Mono',
  'Menlo',
  'Consolas',
  'Liberation Mono',
  'monospace',
];

export function terminalFont(
  read: (property: string) => string = (p) =>
    typeof document === 'undefined' ? '' : getComputedStyle(document.documentElement).getPropertyValue(p),
): string {
  const value = read('--font-mono').trim();
  if (value && !value.includes('var(')) return value;
  return FONT_STACK.map((name) => (name.includes(' ') ? `"${name}"` : name)).join(', ');
}
