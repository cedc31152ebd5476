/**
 * The share poster: a tall 1,080 px wide image drawn on a 2D canvas from a poster description —
 * brand header, title, a card with the shared thing, the sharer, a call to action and the QR code
 * of the share link — in one of five themes.
 */
import QRCode from 'qrcode';
import {
  balancePosterText,
  ELLIPSIS,
  ellipsizePosterText,
  markdownToPosterBlocks,
  posterFont,
  wrapPosterText,
  type PosterBlock,
} from '../../preview/share/posterText';
import type { PosterSpec, TranscriptBody } from '../../preview/share/posterSpec';
import type {
  AchievementBody,
  ConversationBody,
  InviteBody,
  McpBody,
  PosterBody,
  SkillBody,
} from '../../preview/share/shareSources';

export const POSTER_WIDTH = 1080;
export const PIXEL_BUDGET = 16_000_000;
export const TRANSCRIPT_CAP = 24_000;

// --- themes ---------------------------------------------------------------------------------

export type PosterThemeId = 'cosmos' | 'aurora' | 'sunset' | 'jade' | 'paper';

interface Glow {
  x: number;
  y: number;
  r: number;
  color: string;
}

export interface PosterTheme {
  id: PosterThemeId;
  dark: boolean;
  stops: [string, string, string];
  glows: Glow[];
  stars: boolean;
  ink: string;
  ink2: string;
  ink3: string;
  accentA: string;
  accentB: string;
  card: string;
  cardEdge: string;
  cardSheen: string;
  well: string;
  wellEdge: string;
  chip: string;
  chipEdge: string;
  chipInk: string;
  bubble: [string, string];
  bubbleInk: string;
  qrInk: string;
  syntax: [string, string, string];
  swatch: [string, string];
}

const g = (x: number, y: number, r: number, color: string): Glow => ({ x, y, r, color });

export const POSTER_THEMES: readonly PosterTheme[] = [
  {
    id: 'cosmos',
    dark: true,
    stops: ['#05050a', '#0a0a12', '#030304'],
    glows: [
      g(0.15, 0.02, 0.9, 'rgba(160,170,255,0.20)'),
      g(0.95, 0.35, 0.6, 'rgba(255,255,255,0.07)'),
      g(0.5, 1.05, 0.9, 'rgba(120,140,255,0.12)'),
    ],
    stars: true,
    ink: '#f5f5f7',
    ink2: 'rgba(235,235,245,0.72)',
    ink3: 'rgba(235,235,245,0.46)',
    accentA: '#ffffff',
    accentB: '#b9c2ff',
    card: 'rgba(255,255,255,0.055)',
    cardEdge: 'rgba(255,255,255,0.14)',
    cardSheen: 'rgba(255,255,255,0.10)',
    well: 'rgba(0,0,0,0.38)',
    wellEdge: 'rgba(255,255,255,0.08)',
    chip: 'rgba(255,255,255,0.07)',
    chipEdge: 'rgba(255,255,255,0.18)',
    chipInk: 'rgba(245,245,247,0.86)',
    bubble: ['#ffffff', '#dfe3ff'],
    bubbleInk: '#0a0a12',
    qrInk: '#0b0b14',
    syntax: ['#c4b5fd', '#a7f3d0', '#fcd34d'],
    swatch: ['#0a0a12', '#b9c2ff'],
  },
  {
    id: 'aurora',
    dark: true,
    stops: ['#0b0f2a', '#160f3d', '#070a1e'],
    glows: [
      g(0.1, 0.05, 0.85, 'rgba(124,92,255,0.42)'),
      g(0.95, 0.22, 0.7, 'rgba(34,211,238,0.26)'),
      g(0.6, 0.95, 0.8, 'rgba(236,72,153,0.20)'),
    ],
    stars: true,
    ink: '#f7f5ff',
    ink2: 'rgba(236,232,255,0.76)',
    ink3: 'rgba(236,232,255,0.5)',
    accentA: '#ffffff',
    accentB: '#8be9ff',
    card: 'rgba(255,255,255,0.07)',
    cardEdge: 'rgba(200,190,255,0.24)',
    cardSheen: 'rgba(255,255,255,0.14)',
    well: 'rgba(8,6,30,0.45)',
    wellEdge: 'rgba(200,190,255,0.14)',
    chip: 'rgba(255,255,255,0.09)',
    chipEdge: 'rgba(200,190,255,0.3)',
    chipInk: '#ece8ff',
    bubble: ['#a78bfa', '#67e8f9'],
    bubbleInk: '#0b0a24',
    qrInk: '#1a1050',
    syntax: ['#f0abfc', '#99f6e4', '#fde68a'],
    swatch: ['#3b1d9a', '#22d3ee'],
  },
  {
    id: 'sunset',
    dark: true,
    stops: ['#1c0b14', '#3a1028', '#14070d'],
    glows: [
      g(0.9, 0.02, 0.85, 'rgba(255,138,61,0.42)'),
      g(0.05, 0.3, 0.7, 'rgba(255,77,141,0.26)'),
      g(0.5, 1, 0.9, 'rgba(255,190,90,0.16)'),
    ],
    stars: true,
    ink: '#fff7f2',
    ink2: 'rgba(255,236,226,0.76)',
    ink3: 'rgba(255,236,226,0.5)',
    accentA: '#fff3e6',
    accentB: '#ffb27a',
    card: 'rgba(255,255,255,0.07)',
    cardEdge: 'rgba(255,200,170,0.24)',
    cardSheen: 'rgba(255,255,255,0.14)',
    well: 'rgba(30,6,16,0.45)',
    wellEdge: 'rgba(255,200,170,0.14)',
    chip: 'rgba(255,255,255,0.09)',
    chipEdge: 'rgba(255,200,170,0.32)',
    chipInk: '#ffece2',
    bubble: ['#ffb27a', '#ff7aa8'],
    bubbleInk: '#2a0812',
    qrInk: '#3a0d1e',
    syntax: ['#fdba74', '#fde68a', '#f9a8d4'],
    swatch: ['#7a1d3a', '#ff9a4d'],
  },
  {
    id: 'jade',
    dark: true,
    stops: ['#03140f', '#062a21', '#020c09'],
    glows: [
      g(0.12, 0.04, 0.85, 'rgba(52,211,153,0.34)'),
      g(0.95, 0.3, 0.65, 'rgba(45,212,191,0.2)'),
      g(0.5, 1.02, 0.9, 'rgba(190,242,100,0.12)'),
    ],
    stars: true,
    ink: '#f0fdf8',
    ink2: 'rgba(220,252,240,0.76)',
    ink3: 'rgba(220,252,240,0.5)',
    accentA: '#ffffff',
    accentB: '#8ff5cf',
    card: 'rgba(255,255,255,0.06)',
    cardEdge: 'rgba(160,240,210,0.22)',
    cardSheen: 'rgba(255,255,255,0.12)',
    well: 'rgba(0,16,11,0.45)',
    wellEdge: 'rgba(160,240,210,0.14)',
    chip: 'rgba(255,255,255,0.08)',
    chipEdge: 'rgba(160,240,210,0.3)',
    chipInk: '#dcfcef',
    bubble: ['#6ee7b7', '#a7f3d0'],
    bubbleInk: '#022c22',
    qrInk: '#053b2c',
    syntax: ['#99f6e4', '#d9f99d', '#fde68a'],
    swatch: ['#064e3b', '#34d399'],
  },
  {
    id: 'paper',
    dark: false,
    stops: ['#fbf8f2', '#f5efe4', '#efe7d9'],
    glows: [
      g(0.1, 0, 0.8, 'rgba(255,190,140,0.30)'),
      g(0.95, 0.3, 0.6, 'rgba(140,170,255,0.20)'),
      g(0.5, 1.05, 0.9, 'rgba(255,220,170,0.28)'),
    ],
    stars: false,
    ink: '#1c1917',
    ink2: 'rgba(28,25,23,0.72)',
    ink3: 'rgba(28,25,23,0.48)',
    accentA: '#1c1917',
    accentB: '#7c4a24',
    card: 'rgba(255,255,255,0.72)',
    cardEdge: 'rgba(60,40,20,0.10)',
    cardSheen: 'rgba(255,255,255,0.9)',
    well: 'rgba(250,246,238,0.95)',
    wellEdge: 'rgba(60,40,20,0.10)',
    chip: 'rgba(255,255,255,0.8)',
    chipEdge: 'rgba(60,40,20,0.16)',
    chipInk: '#3f3a34',
    bubble: ['#1c1917', '#44403c'],
    bubbleInk: '#fbf8f2',
    qrInk: '#1c1917',
    syntax: ['#7c3aed', '#047857', '#b45309'],
    swatch: ['#f5efe4', '#c08457'],
  },
];

/** The theme with `id`; a missing or unknown id means the first one. */
export function posterTheme(id?: string | null): PosterTheme {
  return POSTER_THEMES.find((theme) => theme.id === id) ?? (POSTER_THEMES[0] as PosterTheme);
}

// --- density --------------------------------------------------------------------------------

export interface Density {
  side: number;
  inset: number;
  radius: number;
  gapHeader: number;
  titleBig: number;
  titleSmall: number;
  titleLines: number;
  gapBeforeCard: number;
  gapAfterCard: number;
  gapFootnote: number;
  bottom: number;
  minHeight: number;
}

const REGULAR: Density = {
  side: 76,
  inset: 44,
  radius: 40,
  gapHeader: 64,
  titleBig: 78,
  titleSmall: 66,
  titleLines: 3,
  gapBeforeCard: 52,
  gapAfterCard: 56,
  gapFootnote: 18,
  bottom: 56,
  minHeight: 1440,
};

const COMPACT: Density = {
  side: 32,
  inset: 26,
  radius: 28,
  gapHeader: 34,
  titleBig: 58,
  titleSmall: 50,
  titleLines: 2,
  gapBeforeCard: 28,
  gapAfterCard: 36,
  gapFootnote: 6,
  bottom: 26,
  minHeight: 0,
};

export function densityOf(body: PosterSpec['body']): Density {
  return body.type === 'transcript' ? COMPACT : REGULAR;
}

// --- the context the renderer draws on ------------------------------------------------------

/** The part of a 2D canvas context the poster uses. */
export type PosterContext = Pick<
  CanvasRenderingContext2D,
  | 'save'
  | 'restore'
  | 'scale'
  | 'translate'
  | 'rotate'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arc'
  | 'arcTo'
  | 'ellipse'
  | 'bezierCurveTo'
  | 'rect'
  | 'fill'
  | 'stroke'
  | 'clip'
  | 'fillRect'
  | 'fillText'
  | 'measureText'
  | 'setLineDash'
  | 'drawImage'
  | 'createLinearGradient'
  | 'createRadialGradient'
  | 'font'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'globalAlpha'
  | 'textAlign'
  | 'textBaseline'
  | 'shadowColor'
  | 'shadowBlur'
  | 'shadowOffsetY'
>;

const NO_GRADIENT = { addColorStop: () => undefined };

/** A context that measures like `ctx` but draws nothing: for working out heights before drawing. */
function dryContext(ctx: PosterContext): PosterContext {
  const state: Record<string | symbol, unknown> = {};
  return new Proxy({} as PosterContext, {
    get(_, key) {
      if (key === 'measureText')
        return (text: string) => {
          const saved = ctx.font;
          if (typeof state.font === 'string') ctx.font = state.font;
          const metrics = ctx.measureText(text);
          ctx.font = saved;
          return metrics;
        };
      if (key in state) return state[key];
      const value = (ctx as unknown as Record<string | symbol, unknown>)[key];
      return typeof value === 'function' ? () => NO_GRADIENT : value;
    },
    set(_, key, value) {
      state[key] = value;
      return true;
    },
  });
}

// --- drawing helpers ------------------------------------------------------------------------

const SPARKLE_PATH: [number, number][][] = [
  // "M12 1c.6 6.2 4.8 10.4 11 11-6.2.6-10.4 4.8-11 11-.6-6.2-4.8-10.4-11-11C7.2 11.4 11.4 7.2 12 1Z"
  [
    [12.6, 7.2],
    [16.8, 11.4],
    [23, 12],
  ],
  [
    [16.8, 12.6],
    [12.6, 16.8],
    [12, 23],
  ],
  [
    [11.4, 16.8],
    [7.2, 12.6],
    [1, 12],
  ],
  [
    [7.2, 11.4],
    [11.4, 7.2],
    [12, 1],
  ],
];

/** The four-pointed star, centred at (cx, cy) and `size` across. */
export function sparkle(ctx: PosterContext, cx: number, cy: number, size: number, color: string, alpha = 1): void {
  const k = size / 24;
  const px = (v: number) => cx + (v - 12) * k;
  const py = (v: number) => cy + (v - 12) * k;
  ctx.save();
  ctx.globalAlpha *= alpha;
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.moveTo(px(12), py(1));
  for (const [c1, c2, end] of SPARKLE_PATH as [number, number][][])
    ctx.bezierCurveTo(px(c1![0]), py(c1![1]), px(c2![0]), py(c2![1]), px(end![0]), py(end![1]));
  ctx.closePath();
  ctx.fill();
  ctx.restore();
}

function roundRectPath(ctx: PosterContext, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

function fillRound(ctx: PosterContext, x: number, y: number, w: number, h: number, r: number, style: unknown): void {
  roundRectPath(ctx, x, y, w, h, r);
  ctx.fillStyle = style as string;
  ctx.fill();
}

function text(
  ctx: PosterContext,
  value: string,
  x: number,
  y: number,
  font: string,
  color: unknown,
  align: CanvasTextAlign = 'left',
): void {
  ctx.font = font;
  ctx.fillStyle = color as string;
  ctx.textAlign = align;
  ctx.textBaseline = 'top';
  ctx.fillText(value, x, y);
}

function gradient(ctx: PosterContext, x0: number, y0: number, x1: number, y1: number, a: string, b: string) {
  const grad = ctx.createLinearGradient(x0, y0, x1, y1);
  grad.addColorStop(0, a);
  grad.addColorStop(1, b);
  return grad;
}

function divider(ctx: PosterContext, x: number, y: number, w: number, color: string, dashed = false): void {
  ctx.save();
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.5;
  if (dashed) ctx.setLineDash([8, 8]);
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(x + w, y);
  ctx.stroke();
  ctx.restore();
}

function chip(ctx: PosterContext, theme: PosterTheme, label: string, x: number, y: number, size: number, maxW: number) {
  ctx.font = posterFont(size, 600);
  const shown = ellipsizePosterText(ctx, label, maxW - size * 1.4);
  const w = Math.min(maxW, ctx.measureText(shown).width + size * 1.4);
  const h = Math.round(size * 1.9);
  fillRound(ctx, x, y, w, h, h / 2, theme.chip);
  ctx.strokeStyle = theme.chipEdge;
  ctx.lineWidth = 1.5;
  ctx.stroke();
  text(ctx, shown, x + size * 0.7, y + (h - size) / 2, posterFont(size, 600), theme.chipInk);
  return { w, h };
}

/** Chips laid out left to right in at most `rows` rows; answers the height used. */
function chipRows(
  ctx: PosterContext,
  theme: PosterTheme,
  labels: string[],
  x: number,
  y: number,
  w: number,
  size: number,
  rows: number,
): number {
  if (!labels.length) return 0;
  const h = Math.round(size * 1.9);
  let cx = x;
  let row = 0;
  for (const label of labels) {
    ctx.font = posterFont(size, 600);
    const width = Math.min(w, ctx.measureText(label).width + size * 1.4);
    if (cx > x && cx + width > x + w) {
      row += 1;
      cx = x;
      if (row >= rows) break;
    }
    const used = chip(ctx, theme, label, cx, y + row * (h + 12), size, w);
    cx += used.w + 12;
  }
  return (row + 1) * h + row * 12;
}

// --- the star field -------------------------------------------------------------------------

/** 32-bit FNV-1a over the UTF-16 code units. */
export function fnv1a(value: string): number {
  let hash = 2166136261;
  for (let i = 0; i < value.length; i++) {
    hash ^= value.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** The Mulberry32 generator: numbers in [0, 1). */
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let v = state;
    v = Math.imul(v ^ (v >>> 15), v | 1);
    v ^= v + Math.imul(v ^ (v >>> 7), v | 61);
    return ((v ^ (v >>> 14)) >>> 0) / 4294967296;
  };
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const inside = (box: Box, x: number, y: number, margin = 0) =>
  x >= box.x - margin && x <= box.x + box.w + margin && y >= box.y - margin && y <= box.y + box.h + margin;

function background(ctx: PosterContext, theme: PosterTheme, design: PosterSpec, height: number, reserved: Box[]) {
  const W = POSTER_WIDTH;
  const base = ctx.createLinearGradient(0, 0, W * 0.3, height);
  base.addColorStop(0, theme.stops[0]);
  base.addColorStop(0.55, theme.stops[1]);
  base.addColorStop(1, theme.stops[2]);
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, W, height);
  for (const glow of theme.glows) {
    const gx = glow.x * W;
    const gy = glow.y * height;
    const radial = ctx.createRadialGradient(gx, gy, 0, gx, gy, glow.r * W);
    radial.addColorStop(0, glow.color);
    radial.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = radial;
    ctx.fillRect(0, 0, W, height);
  }
  sparkle(ctx, W * 0.86, 210, 560, theme.accentB, theme.dark ? 0.07 : 0.06);
  ctx.save();
  ctx.strokeStyle = theme.ink;
  ctx.globalAlpha = theme.dark ? 0.08 : 0.07;
  ctx.lineWidth = 1.5;
  for (const r of [330, 470]) {
    ctx.beginPath();
    ctx.ellipse(W * 0.86, 210, r, r * 0.92, -0.35, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.restore();

  const random = mulberry32(fnv1a(`${design.kind}:${design.title}`));
  if (theme.stars) {
    for (let i = 0; i < 170; i++) {
      const x = random() * W;
      const y = random() * height;
      const radius = 0.5 + random() ** 3 * 2.2;
      const alpha = 0.18 + random() * 0.7;
      if (radius > 1.4 && reserved.some((box) => inside(box, x, y))) continue;
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.fillStyle = '#ffffff';
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fill();
      ctx.restore();
    }
    let placed = 0;
    for (let attempt = 0; attempt < 60 && placed < 7; attempt++) {
      const x = random() * W;
      const y = random() * height;
      const size = 14 + random() * 18;
      const alpha = 0.55 + random() * 0.4;
      if (reserved.some((box) => inside(box, x, y, 1.5 * size))) continue;
      placed += 1;
      ctx.save();
      ctx.globalAlpha = alpha;
      const halo = ctx.createRadialGradient(x, y, 0, x, y, 1.6 * size);
      halo.addColorStop(0, 'rgba(255,255,255,0.35)');
      halo.addColorStop(1, 'rgba(255,255,255,0)');
      ctx.fillStyle = halo;
      ctx.beginPath();
      ctx.arc(x, y, 1.6 * size, 0, Math.PI * 2);
      ctx.fill();
      sparkle(ctx, x, y, size, '#ffffff');
      ctx.restore();
    }
  }
  ctx.save();
  ctx.fillStyle = theme.dark ? '#ffffff' : '#3b2a1a';
  for (let i = 0; i < 1100; i++) {
    const x = random() * W;
    const y = random() * height;
    ctx.globalAlpha = 0.015 + random() * 0.025;
    ctx.fillRect(x, y, 1.5, 1.5);
  }
  ctx.restore();
}

// --- bodies ---------------------------------------------------------------------------------

interface BodyArgs {
  ctx: PosterContext;
  theme: PosterTheme;
  x: number;
  y: number;
  w: number;
}

const BAR_DOTS = ['#ff6b6b', '#ffd166', '#06d6a0'];

function windowBar(a: BodyArgs, x: number, y: number, caption: string): number {
  BAR_DOTS.forEach((color, i) => {
    a.ctx.beginPath();
    a.ctx.arc(x + 10 + i * 26, y + 10, 8, 0, Math.PI * 2);
    a.ctx.fillStyle = color;
    a.ctx.fill();
  });
  text(a.ctx, caption, x + 96, y, posterFont(20, 600, 'mono'), a.theme.ink3);
  return 36;
}

function topRow(a: BodyArgs, model: string, label: string): number {
  if (!model && !label) return 0;
  let h = 0;
  if (model) h = chip(a.ctx, a.theme, model, a.x, a.y, 22, a.w * 0.66).h;
  if (label) text(a.ctx, label, a.x + a.w, a.y + 8, posterFont(24, 500), a.theme.ink3, 'right');
  return Math.max(h, 36) + 24;
}

function agentRow(a: BodyArgs, y: number, label: string): number {
  const r = 20;
  a.ctx.beginPath();
  a.ctx.arc(a.x + r, y + r, r, 0, Math.PI * 2);
  a.ctx.fillStyle = gradient(a.ctx, a.x, y, a.x + 2 * r, y + 2 * r, a.theme.bubble[0], a.theme.bubble[1]);
  a.ctx.fill();
  sparkle(a.ctx, a.x + r, y + r, 22, a.theme.bubbleInk);
  text(a.ctx, label, a.x + 2 * r + 14, y + 6, posterFont(26, 650), a.theme.ink2);
  return 2 * r + 14;
}

/** A right-aligned gradient bubble; answers its height. */
function bubble(a: BodyArgs, y: number, value: string, size: number, lh: number, maxW: number, maxLines: number) {
  a.ctx.font = posterFont(size, 500);
  const lines = wrapPosterText(a.ctx, value, maxW, maxLines);
  const width = Math.max(...lines.map((l) => a.ctx.measureText(l).width), 0) + 56;
  const height = lines.length * lh + 36;
  const left = a.x + a.w - width;
  fillRound(a.ctx, left, y, width, height, 30, gradient(a.ctx, left, y, left + width, y + height, ...a.theme.bubble));
  lines.forEach((line, i) =>
    text(a.ctx, line, left + 28, y + 18 + i * lh + (lh - size) / 2, posterFont(size, 500), a.theme.bubbleInk),
  );
  return height;
}

function paragraph(
  a: BodyArgs,
  y: number,
  value: string,
  size: number,
  lh: number,
  maxLines: number,
  color: string,
  x = a.x,
  w = a.w,
  weight = 400,
) {
  a.ctx.font = posterFont(size, weight);
  const lines = wrapPosterText(a.ctx, value, w, maxLines);
  lines.forEach((line, i) => text(a.ctx, line, x, y + i * lh + (lh - size) / 2, posterFont(size, weight), color));
  return lines.length * lh;
}

function conversationBody(a: BodyArgs, body: ConversationBody): number {
  let y = a.y + topRow(a, body.model, body.turnsLabel);
  const two = body.exchanges.length > 1;
  body.exchanges.slice(0, 2).forEach((exchange, i) => {
    if (i > 0) y += 28;
    y += bubble(a, y, exchange.q, 31, 46, a.w * 0.82 - 56, i === 0 ? 3 : 2) + 22;
    if (exchange.a) {
      y += agentRow(a, y, body.agentLabel);
      const max = !two ? 8 : i === 0 ? 5 : 3;
      y += paragraph(a, y, exchange.a, 29, 45, max, a.theme.ink);
    }
  });
  if (body.stats) {
    y += 24;
    divider(a.ctx, a.x, y, a.w, a.theme.cardEdge);
    y += 22;
    y += paragraph(a, y, body.stats, 24, 34, 2, a.theme.ink3);
  }
  return y - a.y;
}

const CODE_LINES = 60;

/** Code lines as shown: at most 60, the last of them saying how many were hidden. */
export function clipCodeLines(code: string): string[] {
  const lines = code.split('\n');
  if (lines.length <= CODE_LINES) return lines;
  return [...lines.slice(0, CODE_LINES - 1), `${ELLIPSIS} +${lines.length - (CODE_LINES - 1)}`];
}

interface Piece {
  /** Lines of text, cut from the end when the cap is near; empty for drawings. */
  lines: string[];
  lh: number;
  top: number;
  bottom: number;
  gap: number;
  heading?: boolean;
  message: number;
  draw(y: number, lines: string[]): void;
}

function blockPieces(a: BodyArgs, block: PosterBlock, message: number, next: PosterBlock | undefined): Piece {
  const { ctx, theme } = a;
  const gap = block.type === 'bullet' && next?.type === 'bullet' ? 2 : 10;
  const simple = (size: number, lh: number, weight: number, color: string, value: string, indent = 0): Piece => {
    ctx.font = posterFont(size, weight);
    return {
      lines: wrapPosterText(ctx, value, a.w - indent, 1000),
      lh,
      top: 0,
      bottom: 0,
      gap,
      message,
      draw: (y, lines) =>
        lines.forEach((line, i) =>
          text(ctx, line, a.x + indent, y + i * lh + (lh - size) / 2, posterFont(size, weight), color),
        ),
    };
  };
  switch (block.type) {
    case 'heading': {
      const piece = simple(block.level <= 2 ? 34 : 31, block.level <= 2 ? 46 : 42, 720, theme.ink, block.text);
      piece.heading = true;
      return piece;
    }
    case 'bullet': {
      const indent = 30 * (block.depth + 1);
      const piece = simple(29, 44, 400, theme.ink, block.text, indent);
      const inner = piece.draw;
      piece.draw = (y, lines) => {
        text(ctx, block.marker, a.x + indent - 26, y + 7, posterFont(29, 700), theme.accentB);
        inner(y, lines);
      };
      return piece;
    }
    case 'quote': {
      const piece = simple(27, 40, 400, theme.ink2, block.text, 22);
      const inner = piece.draw;
      piece.draw = (y, lines) => {
        ctx.fillStyle = theme.accentB;
        ctx.fillRect(a.x, y, 4, lines.length * 40);
        inner(y, lines);
      };
      return piece;
    }
    case 'code': {
      const lines = clipCodeLines(block.text);
      return {
        lines,
        lh: 32,
        top: 20,
        bottom: 20,
        gap,
        message,
        draw: (y, shown) => {
          fillRound(ctx, a.x, y, a.w, shown.length * 32 + 40, 18, theme.well);
          ctx.font = posterFont(22, 500, 'mono');
          shown.forEach((line, i) =>
            text(
              ctx,
              ellipsizePosterText(ctx, line, a.w - 40),
              a.x + 20,
              y + 20 + i * 32 + 5,
              posterFont(22, 500, 'mono'),
              theme.ink2,
            ),
          );
        },
      };
    }
    case 'rule':
      return {
        lines: [],
        lh: 0,
        top: 12,
        bottom: 12,
        gap,
        message,
        draw: (y) => divider(ctx, a.x, y + 12, a.w, theme.cardEdge),
      };
    default:
      return simple(29, 44, 400, theme.ink, block.text);
  }
}

const pieceHeight = (p: Piece, lines = p.lines.length) => p.top + lines * p.lh + p.bottom;

function transcriptPieces(a: BodyArgs, body: TranscriptBody): Piece[] {
  const pieces: Piece[] = [];
  body.messages.forEach((message, index) => {
    if (message.role === 'user') {
      const value = message.text.replace(/^\s*(```|~~~).*$/gm, '').trim();
      a.ctx.font = posterFont(30, 500);
      const lines = wrapPosterText(a.ctx, value, a.w * 0.86 - 56, 40);
      pieces.push({
        lines,
        lh: 44,
        top: 18,
        bottom: 18,
        gap: 18,
        message: index,
        draw: (y, shown) => {
          bubble(a, y, shown.join('\n'), 30, 44, a.w * 0.86 - 56, shown.length);
        },
      });
      return;
    }
    pieces.push({
      lines: [],
      lh: 0,
      top: 54,
      bottom: 0,
      gap: 0,
      message: index,
      draw: (y) => agentRow(a, y, body.agentLabel),
    });
    const blocks = markdownToPosterBlocks(message.text);
    blocks.forEach((block, i) => pieces.push(blockPieces(a, block, index, blocks[i + 1])));
    if (message.tools?.length) {
      const value = `${body.toolsLabel}  ${message.tools.join(' · ')}`;
      a.ctx.font = posterFont(21, 500, 'mono');
      const lines = wrapPosterText(a.ctx, value, a.w, 2);
      pieces.push({
        lines,
        lh: 30,
        top: 0,
        bottom: 0,
        gap: 10,
        message: index,
        draw: (y, shown) =>
          shown.forEach((l, i) => text(a.ctx, l, a.x, y + i * 30 + 4, posterFont(21, 500, 'mono'), a.theme.ink3)),
      });
    }
    const last = pieces[pieces.length - 1];
    if (last) last.gap = 12;
  });
  return pieces;
}

const CLOSING_ROW = 80;

function transcriptBody(a: BodyArgs, body: TranscriptBody): number {
  const start = a.y;
  let y = a.y + topRow(a, body.model, body.turnsLabel);
  const pieces = transcriptPieces(a, body);
  const placed: { piece: Piece; y: number; lines: string[] }[] = [];
  let cut = false;
  for (const piece of pieces) {
    const room = TRANSCRIPT_CAP - CLOSING_ROW - (y - start);
    if (pieceHeight(piece) <= room) {
      placed.push({ piece, y, lines: piece.lines });
      y += pieceHeight(piece) + piece.gap;
      continue;
    }
    cut = true;
    const fit = piece.lh ? Math.floor((room - piece.top - piece.bottom) / piece.lh) : 0;
    if (piece.lines.length && fit >= 2) {
      const lines = piece.lines.slice(0, fit);
      a.ctx.font = posterFont(29);
      lines[fit - 1] = ellipsizePosterText(a.ctx, `${lines[fit - 1] as string}${ELLIPSIS}`, a.w);
      placed.push({ piece, y, lines });
      y += pieceHeight(piece, fit);
    }
    break;
  }
  // No heading left hanging over the cut, and no gap after the last piece.
  while (cut && placed.length && placed[placed.length - 1]!.piece.heading) {
    const dropped = placed.pop()!;
    y = dropped.y;
  }
  const last = placed[placed.length - 1];
  if (last) y = last.y + pieceHeight(last.piece, last.lines.length);
  for (const item of placed) item.piece.draw(item.y, item.lines);
  if (cut) {
    const shownMessages = new Set(placed.map((p) => p.piece.message));
    const leftOff = body.messages.length - shownMessages.size;
    y += 24;
    divider(a.ctx, a.x, y, a.w, a.theme.cardEdge, true);
    text(a.ctx, body.closing(leftOff), a.x + a.w / 2, y + 22, posterFont(24, 500), a.theme.ink3, 'center');
    y += CLOSING_ROW - 24;
  }
  return y - start;
}

function skillBody(a: BodyArgs, body: SkillBody): number {
  const { ctx, theme } = a;
  const start = a.y;
  const inner = { ...a, x: a.x + 28, w: a.w - 56 };
  let y = a.y + 24;
  y += windowBar(a, inner.x, y, 'SKILL.md') + 18;
  ctx.font = posterFont(44, 700, 'mono');
  const name = ellipsizePosterText(ctx, body.name, inner.w);
  text(
    ctx,
    name,
    inner.x,
    y,
    posterFont(44, 700, 'mono'),
    gradient(ctx, inner.x, y, inner.x + inner.w, y, theme.accentA, theme.accentB),
  );
  y += 62;
  if (body.description) {
    ctx.font = posterFont(30);
    const lines = balancePosterText(ctx, body.description, inner.w, 3);
    lines.forEach((l, i) => text(ctx, l, inner.x, y + i * 44 + 7, posterFont(30), theme.ink));
    y += lines.length * 44 + 12;
  }
  if (body.whenToUse) {
    text(ctx, body.whenToUseLabel, inner.x, y, posterFont(22, 650), theme.accentB);
    y += 34;
    y += paragraph(inner, y, body.whenToUse, 26, 38, 2, theme.ink2) + 12;
  }
  const excerpt = body.excerpt.slice(0, 7);
  if (excerpt.length) {
    y += 8;
    divider(ctx, inner.x, y, inner.w, theme.wellEdge, true);
    y += 20;
    ctx.font = posterFont(23, 500, 'mono');
    excerpt.forEach((line, i) => {
      ctx.save();
      ctx.globalAlpha = Math.max(0.18, 1 - 0.12 * i);
      text(
        ctx,
        ellipsizePosterText(ctx, line, inner.w),
        inner.x,
        y + i * 34 + 5,
        posterFont(23, 500, 'mono'),
        line.startsWith('#') ? theme.syntax[0] : theme.ink2,
      );
      ctx.restore();
    });
    y += excerpt.length * 34;
  }
  y += 24;
  // The well sits behind what was just drawn; drawn in the dry pass it only measures.
  const wellH = y - start;
  ctx.save();
  roundRectPath(ctx, a.x, start, a.w, wellH, 24);
  ctx.strokeStyle = theme.wellEdge;
  ctx.lineWidth = 1.5;
  ctx.stroke();
  ctx.restore();
  const tags = body.tags.slice(0, 5);
  if (tags.length) y += 20 + chipRows(ctx, theme, tags, a.x, y + 20, a.w, 22, 2);
  return y - start;
}

function mcpBody(a: BodyArgs, body: McpBody): number {
  const { ctx, theme } = a;
  let y = a.y;
  const chipW = chip(dryContext(ctx), theme, body.transport, 0, 0, 22, 200).w;
  chip(ctx, theme, body.transport, a.x + a.w - chipW, y + 6, 22, 200);
  ctx.font = posterFont(46, 700, 'mono');
  const name = ellipsizePosterText(ctx, body.name, a.w - chipW - 20);
  text(
    ctx,
    name,
    a.x,
    y,
    posterFont(46, 700, 'mono'),
    gradient(ctx, a.x, y, a.x + a.w, y, theme.accentA, theme.accentB),
  );
  y += 74;
  const lines = body.lines.length > 12 ? [...body.lines.slice(0, 11), '  …'] : body.lines;
  const wellTop = y;
  const wellH = 24 + 36 + 14 + lines.length * 32 + 20;
  fillRound(ctx, a.x, wellTop, a.w, wellH, 24, theme.well);
  windowBar(a, a.x + 28, wellTop + 24, 'mcp.json');
  ctx.font = posterFont(22, 500, 'mono');
  lines.forEach((line, i) => {
    let x = a.x + 28;
    const ly = wellTop + 74 + i * 32 + 5;
    for (const run of line.match(/"(?:[^"\\]|\\.)*"\s*:?|[^"]+/g) ?? []) {
      const color = /:$/.test(run.trim())
        ? theme.syntax[0]
        : run.startsWith('"')
          ? theme.syntax[1]
          : /\d/.test(run)
            ? theme.syntax[2]
            : theme.ink3;
      text(ctx, run, x, ly, posterFont(22, 500, 'mono'), color);
      x += ctx.measureText(run).width;
    }
  });
  y += wellH;
  if (body.chips.length) y += 20 + chipRows(ctx, theme, body.chips, a.x, y + 20, a.w, 22, 2);
  return y - a.y;
}

const GOLD: [string, string] = ['#fde68a', '#f59e0b'];

function achievementBody(a: BodyArgs, body: AchievementBody): number {
  const { ctx, theme } = a;
  let y = a.y;
  const cx = a.x + 88;
  const cy = y + 88;
  ctx.beginPath();
  ctx.arc(cx, cy, 88, 0, Math.PI * 2);
  ctx.lineWidth = 8;
  ctx.strokeStyle = gradient(ctx, cx - 88, cy - 88, cx + 88, cy + 88, ...GOLD);
  ctx.stroke();
  text(ctx, 'LEVEL', cx, cy - 46, posterFont(20, 700), theme.ink3, 'center');
  text(ctx, String(body.level.level), cx, cy - 20, posterFont(64, 800), theme.ink, 'center');
  const tx = a.x + 88 * 2 + 36;
  const tw = a.w - (tx - a.x);
  ctx.font = posterFont(48, 760);
  text(
    ctx,
    ellipsizePosterText(ctx, body.level.name, tw),
    tx,
    y + 30,
    posterFont(48, 760),
    gradient(ctx, tx, y, tx + tw, y, theme.accentA, theme.accentB),
  );
  fillRound(ctx, tx, y + 100, tw, 14, 7, theme.chip);
  const progress = Math.max(0, Math.min(1, body.level.progress));
  if (progress > 0) fillRound(ctx, tx, y + 100, tw * progress, 14, 7, gradient(ctx, tx, 0, tx + tw, 0, ...GOLD));
  ctx.font = posterFont(24);
  text(ctx, ellipsizePosterText(ctx, body.caption, tw), tx, y + 128, posterFont(24), theme.ink3);
  y += 176 + 32;
  const metrics = body.metrics.slice(0, 6);
  if (metrics.length) {
    const cols = metrics.length === 4 ? 2 : Math.min(3, metrics.length);
    const cellW = (a.w - (cols - 1) * 16) / cols;
    const valueSize = cols === 3 ? 54 : 62;
    metrics.forEach((metric, i) => {
      const mx = a.x + (i % cols) * (cellW + 16);
      const my = y + Math.floor(i / cols) * (150 + 16);
      fillRound(ctx, mx, my, cellW, 150, 24, theme.well);
      ctx.font = posterFont(valueSize, 760);
      text(ctx, metric.value, mx + 22, my + 24, posterFont(valueSize, 760), theme.ink);
      if (metric.unit)
        text(
          ctx,
          metric.unit,
          mx + 30 + ctx.measureText(metric.value).width,
          my + 24 + valueSize - 26,
          posterFont(22, 600),
          theme.ink3,
        );
      ctx.font = posterFont(22, 500);
      text(ctx, ellipsizePosterText(ctx, metric.label, cellW - 44), mx + 22, my + 110, posterFont(22, 500), theme.ink3);
    });
    const rows = Math.ceil(metrics.length / cols);
    y += rows * 150 + (rows - 1) * 16 + 28;
  }
  if (body.badges.length)
    y +=
      chipRows(
        ctx,
        theme,
        body.badges.map((b) => `✦ ${b}`),
        a.x,
        y,
        a.w,
        22,
        2,
      ) + 28;
  const models = body.models.slice(0, 3);
  if (models.length) {
    text(ctx, body.modelsLabel, a.x, y, posterFont(22, 650), theme.accentB);
    y += 38;
    const share = 1 / models.length;
    models.forEach((name) => {
      ctx.font = posterFont(24, 500);
      text(ctx, ellipsizePosterText(ctx, name, a.w * 0.4), a.x, y, posterFont(24, 500), theme.ink2);
      const bx = a.x + a.w * 0.42;
      const bw = a.w * 0.46;
      fillRound(ctx, bx, y + 8, bw, 12, 6, theme.chip);
      fillRound(ctx, bx, y + 8, bw * share, 12, 6, gradient(ctx, bx, 0, bx + bw, 0, ...theme.bubble));
      text(ctx, `${Math.round(share * 100)}%`, a.x + a.w, y, posterFont(24, 600), theme.ink3, 'right');
      y += 44;
    });
  }
  return y - a.y;
}

function inviteBody(a: BodyArgs, body: InviteBody): number {
  const { ctx, theme } = a;
  let y = a.y;
  if (body.examples?.length) {
    if (body.label) {
      text(ctx, body.label, a.x, y, posterFont(24, 650), theme.accentB);
      y += 44;
    }
    for (const example of body.examples.slice(0, 4)) {
      fillRound(ctx, a.x, y, a.w, 64, 20, theme.well);
      text(ctx, '›', a.x + 22, y + 14, posterFont(30, 700), theme.accentB);
      ctx.font = posterFont(27);
      text(ctx, ellipsizePosterText(ctx, example, a.w - 80), a.x + 56, y + 17, posterFont(27), theme.ink);
      y += 76;
    }
  } else if (body.quote) {
    ctx.font = posterFont(50, 720);
    const lines = balancePosterText(ctx, body.quote, a.w, 3);
    const grad = gradient(ctx, a.x, y, a.x + a.w, y, theme.accentA, theme.accentB);
    lines.forEach((line, i) => text(ctx, line, a.x, y + i * 64 + 7, posterFont(50, 720), grad));
    y += lines.length * 64;
  }
  const perks = body.perks.slice(0, 4);
  if (perks.length) {
    y += 24;
    const cellW = (a.w - 16) / 2;
    perks.forEach((perk, i) => {
      const px = a.x + (i % 2) * (cellW + 16);
      const py = y + Math.floor(i / 2) * (172 + 16);
      fillRound(ctx, px, py, cellW, 172, 24, theme.well);
      sparkle(ctx, px + 36, py + 38, 28, theme.accentB);
      ctx.font = posterFont(29, 680);
      text(ctx, ellipsizePosterText(ctx, perk.title, cellW - 44), px + 22, py + 66, posterFont(29, 680), theme.ink);
      paragraph({ ...a, x: px + 22, w: cellW - 44 }, py + 106, perk.desc, 22, 30, 2, theme.ink3, px + 22, cellW - 44);
    });
    const rows = Math.ceil(perks.length / 2);
    y += rows * 172 + (rows - 1) * 16;
  }
  return y - a.y;
}

function drawBody(a: BodyArgs, body: PosterBody | TranscriptBody): number {
  switch (body.type) {
    case 'conversation':
      return conversationBody(a, body);
    case 'transcript':
      return transcriptBody(a, body);
    case 'skill':
      return skillBody(a, body);
    case 'mcp':
      return mcpBody(a, body);
    case 'achievement':
      return achievementBody(a, body);
    case 'invite':
      return inviteBody(a, body);
  }
}

// --- layout ---------------------------------------------------------------------------------

export interface PosterLayout {
  density: Density;
  inner: number;
  titleSize: number;
  titleLineHeight: number;
  titleLines: string[];
  subtitleLines: string[];
  bodyHeight: number;
  cardHeight: number;
  contentHeight: number;
  height: number;
  /** How far everything under the header moves down on a poster taller than its content. */
  shift: number;
  scale: number;
  canvasWidth: number;
  canvasHeight: number;
  titleTop: number;
  cardTop: number;
  footerTop: number;
  footnoteTop: number;
}

export function layoutPoster(ctx: PosterContext, theme: PosterTheme, design: PosterSpec): PosterLayout {
  const density = densityOf(design.body);
  const inner = POSTER_WIDTH - 2 * density.side;
  const titleSize = Array.from(design.title).length <= 26 ? density.titleBig : density.titleSmall;
  const titleLineHeight = Math.round(titleSize * 1.24);
  const dry = dryContext(ctx);
  dry.font = posterFont(titleSize, 760);
  const titleLines = balancePosterText(dry, design.title, inner, density.titleLines);
  dry.font = posterFont(33, 400);
  const subtitleLines = design.subtitle ? balancePosterText(dry, design.subtitle, inner, 2) : [];
  const bodyHeight = drawBody({ ctx: dry, theme, x: 0, y: 0, w: inner - 2 * density.inset }, design.body);
  const cardHeight = bodyHeight + 2 * density.inset;
  const headerBottom = density.side + 72 + density.gapHeader;
  const titleBlock =
    titleLines.length * titleLineHeight + 20 + (subtitleLines.length ? 20 + 50 * subtitleLines.length : 0);
  const contentHeight =
    headerBottom +
    titleBlock +
    density.gapBeforeCard +
    cardHeight +
    density.gapAfterCard +
    300 +
    density.gapFootnote +
    40 +
    density.bottom;
  const height = Math.max(density.minHeight, Math.ceil(contentHeight));
  const shift = height > contentHeight ? Math.min((height - contentHeight) * 0.35, 120) : 0;
  const scale = Math.min(1, Math.sqrt(PIXEL_BUDGET / (POSTER_WIDTH * height)));
  const titleTop = headerBottom + shift;
  const cardTop = titleTop + titleBlock + density.gapBeforeCard;
  const footerTop = cardTop + cardHeight + density.gapAfterCard;
  return {
    density,
    inner,
    titleSize,
    titleLineHeight,
    titleLines,
    subtitleLines,
    bodyHeight,
    cardHeight,
    contentHeight,
    height,
    shift,
    scale,
    canvasWidth: Math.floor(POSTER_WIDTH * scale),
    canvasHeight: Math.floor(height * scale),
    titleTop,
    cardTop,
    footerTop,
    footnoteTop: footerTop + 300 + density.gapFootnote,
  };
}

// --- header, footer and QR code ---------------------------------------------------------------

function header(ctx: PosterContext, theme: PosterTheme, design: PosterSpec, side: number): void {
  const y = side;
  const glow = ctx.createRadialGradient(side + 25, y + 36, 0, side + 25, y + 36, 60);
  glow.addColorStop(0, theme.dark ? 'rgba(255,255,255,0.18)' : 'rgba(124,74,36,0.12)');
  glow.addColorStop(1, 'rgba(0,0,0,0)');
  ctx.fillStyle = glow;
  ctx.fillRect(side - 40, y - 30, 130, 130);
  sparkle(ctx, side + 25, y + 36, 50, theme.ink);
  text(ctx, 'Quorvik', side + 66, y + 16, posterFont(36, 680), theme.ink);
  ctx.font = posterFont(23, 600);
  const label = ellipsizePosterText(ctx, design.kicker, 360);
  const w = ctx.measureText(label).width + 16 + 12 + 44;
  const x = POSTER_WIDTH - side - w;
  fillRound(ctx, x, y + 13, w, 46, 23, theme.chip);
  ctx.strokeStyle = theme.chipEdge;
  ctx.lineWidth = 1.5;
  ctx.stroke();
  sparkle(ctx, x + 22 + 8, y + 36, 16, theme.accentB);
  text(ctx, label, x + 22 + 16 + 12, y + 24, posterFont(23, 600), theme.chipInk);
}

export interface QrMatrix {
  size: number;
  get(row: number, col: number): boolean;
}

/** The share link's module matrix at error correction H. */
export function qrMatrix(url: string): QrMatrix {
  const modules = QRCode.create(url, { errorCorrectionLevel: 'H' }).modules;
  return { size: modules.size, get: (row, col) => Boolean(modules.get(row, col)) };
}

/** The centred modules left empty for the mark: k × k with k = ceil(n × 0.24) made odd. */
export function logoModules(n: number): number {
  const k = Math.ceil(n * 0.24);
  return k % 2 === 0 ? k + 1 : k;
}

function isFinder(n: number, r: number, c: number): boolean {
  return (r < 7 && c < 7) || (r < 7 && c >= n - 7) || (r >= n - 7 && c < 7);
}

function drawQr(
  ctx: PosterContext,
  theme: PosterTheme,
  matrix: QrMatrix,
  x: number,
  y: number,
  mark: CanvasImageSource | null,
) {
  const n = matrix.size;
  const m = 232 / n;
  const k = mark ? logoModules(n) : 0;
  const lo = (n - k) / 2;
  const inLogo = (r: number, c: number) => k > 0 && r >= lo && r < lo + k && c >= lo && c < lo + k;
  ctx.fillStyle = theme.qrInk;
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) {
      if (!matrix.get(r, c) || isFinder(n, r, c) || inLogo(r, c)) continue;
      const s = 0.9 * m;
      fillRound(ctx, x + c * m + (m - s) / 2, y + r * m + (m - s) / 2, s, s, 0.36 * s, theme.qrInk);
    }
  for (const [fr, fc] of [
    [0, 0],
    [0, n - 7],
    [n - 7, 0],
  ] as const) {
    const fx = x + fc * m;
    const fy = y + fr * m;
    fillRound(ctx, fx, fy, 7 * m, 7 * m, 1.6 * m, theme.qrInk);
    fillRound(ctx, fx + m, fy + m, 5 * m, 5 * m, 1 * m, '#ffffff');
    fillRound(ctx, fx + 2 * m, fy + 2 * m, 3 * m, 3 * m, 0.8 * m, theme.qrInk);
  }
  if (mark && k > 0) {
    const ax = x + lo * m;
    const ay = y + lo * m;
    const side = k * m;
    fillRound(ctx, ax - 0.4 * m, ay - 0.4 * m, side + 0.8 * m, side + 0.8 * m, 0.28 * side, '#ffffff');
    ctx.save();
    roundRectPath(ctx, ax + 0.35 * m, ay + 0.35 * m, side - 0.7 * m, side - 0.7 * m, 0.28 * side);
    ctx.clip();
    ctx.drawImage(mark, ax + 0.35 * m, ay + 0.35 * m, side - 0.7 * m, side - 0.7 * m);
    ctx.restore();
  }
}

function padlock(ctx: PosterContext, cx: number, cy: number, color: string): void {
  ctx.save();
  ctx.strokeStyle = color;
  ctx.lineWidth = 6;
  ctx.beginPath();
  ctx.arc(cx, cy - 12, 18, Math.PI, 0);
  ctx.stroke();
  fillRound(ctx, cx - 28, cy - 12, 56, 44, 10, color);
  ctx.restore();
}

function footer(
  ctx: PosterContext,
  theme: PosterTheme,
  design: PosterSpec,
  layout: PosterLayout,
  mark: CanvasImageSource | null,
  qr: (url: string) => QrMatrix,
): void {
  const side = layout.density.side;
  const top = layout.footerTop;
  const textW = layout.inner - 272 - 32;
  // The sharer.
  const ax = side + 44;
  const ay = top + 44;
  ctx.save();
  ctx.shadowColor = theme.dark ? 'rgba(180,190,255,0.35)' : 'rgba(60,40,20,0.2)';
  ctx.shadowBlur = 24;
  ctx.beginPath();
  ctx.arc(ax, ay, 44, 0, Math.PI * 2);
  ctx.fillStyle = gradient(ctx, ax - 44, ay - 44, ax + 44, ay + 44, ...theme.bubble);
  ctx.fill();
  ctx.restore();
  const initial = (Array.from(design.author.trim())[0] ?? 'Q').toUpperCase();
  text(ctx, initial, ax, ay - 20, posterFont(40, 760), theme.bubbleInk, 'center');
  ctx.font = posterFont(34, 680);
  text(ctx, ellipsizePosterText(ctx, design.author, textW - 112), side + 112, top + 8, posterFont(34, 680), theme.ink);
  ctx.font = posterFont(24);
  text(ctx, ellipsizePosterText(ctx, design.authorLine, textW - 112), side + 112, top + 54, posterFont(24), theme.ink3);
  ctx.font = posterFont(34, 700);
  const cta = balancePosterText(ctx, design.cta, textW, 2);
  cta.forEach((line, i) => text(ctx, line, side, top + 118 + i * 46, posterFont(34, 700), theme.ink));
  if (design.gift) {
    const gy = top + 118 + cta.length * 46 + 18;
    ctx.font = posterFont(22, 650);
    const label = ellipsizePosterText(ctx, design.gift, textW - 70);
    const w = ctx.measureText(label).width + 70;
    fillRound(ctx, side, gy, w, 48, 24, gradient(ctx, side, gy, side + w, gy + 48, ...theme.bubble));
    sparkle(ctx, side + 26, gy + 24, 20, theme.bubbleInk);
    text(ctx, label, side + 46, gy + 13, posterFont(22, 650), theme.bubbleInk);
  }
  // The QR square.
  const qx = POSTER_WIDTH - side - 272;
  ctx.save();
  ctx.shadowColor = 'rgba(0,0,0,0.28)';
  ctx.shadowBlur = 40;
  ctx.shadowOffsetY = 12;
  fillRound(ctx, qx, top, 272, 272, 36, '#ffffff');
  ctx.restore();
  if (design.qrPending || !design.url) {
    ctx.save();
    ctx.setLineDash([10, 8]);
    ctx.strokeStyle = 'rgba(0,0,0,0.25)';
    ctx.lineWidth = 2;
    roundRectPath(ctx, qx + 20, top + 20, 232, 232, 24);
    ctx.stroke();
    ctx.restore();
    padlock(ctx, qx + 136, top + 96, theme.qrInk);
    ctx.font = posterFont(22, 600);
    const lines = wrapPosterText(ctx, design.qrPending ?? '', 200, 2);
    lines.forEach((line, i) =>
      text(ctx, line, qx + 136, top + 156 + i * 30, posterFont(22, 600), theme.qrInk, 'center'),
    );
  } else {
    drawQr(ctx, theme, qr(design.url), qx + 20, top + 20, mark);
    ctx.font = posterFont(22, 500);
    text(
      ctx,
      ellipsizePosterText(ctx, design.scanHint, 300),
      qx + 136,
      top + 272 + 40 - 22,
      posterFont(22, 500),
      theme.ink3,
      'center',
    );
  }
  divider(ctx, side, layout.footnoteTop, layout.inner, theme.cardEdge);
  ctx.font = posterFont(22);
  text(
    ctx,
    ellipsizePosterText(ctx, design.footnote, layout.inner),
    POSTER_WIDTH / 2,
    layout.footnoteTop + 12,
    posterFont(22),
    theme.ink3,
    'center',
  );
}

// --- the poster -----------------------------------------------------------------------------

/** Draws the poster on `ctx`, already sized to the layout's canvas. */
export function drawPoster(
  ctx: PosterContext,
  theme: PosterTheme,
  design: PosterSpec,
  layout: PosterLayout,
  options: { mark?: CanvasImageSource | null; qr?: (url: string) => QrMatrix } = {},
): void {
  const { density, inner } = layout;
  const side = density.side;
  ctx.save();
  ctx.scale(layout.scale, layout.scale);
  const reserved: Box[] = [
    { x: 0, y: side, w: POSTER_WIDTH, h: 72 },
    { x: side, y: layout.titleTop, w: inner, h: layout.cardTop - layout.titleTop },
    { x: side, y: layout.cardTop, w: inner, h: layout.cardHeight },
    { x: POSTER_WIDTH - side - 272, y: layout.footerTop, w: 272, h: 322 },
    { x: side, y: layout.footerTop, w: inner - 272, h: 260 },
  ];
  background(ctx, theme, design, layout.height, reserved);
  header(ctx, theme, design, side);

  // Title and subtitle.
  const titleFill = gradient(ctx, side, layout.titleTop, side + inner, layout.titleTop, theme.accentA, theme.accentB);
  ctx.save();
  if (theme.dark) {
    ctx.shadowColor = 'rgba(255,255,255,0.35)';
    ctx.shadowBlur = 30;
  }
  layout.titleLines.forEach((line, i) =>
    text(ctx, line, side, layout.titleTop + i * layout.titleLineHeight, posterFont(layout.titleSize, 760), titleFill),
  );
  ctx.restore();
  const subTop = layout.titleTop + layout.titleLines.length * layout.titleLineHeight + 20 + 20;
  layout.subtitleLines.forEach((line, i) => text(ctx, line, side, subTop + i * 50 + 8, posterFont(33), theme.ink2));

  // The card.
  ctx.save();
  ctx.shadowColor = theme.dark ? 'rgba(0,0,0,0.45)' : 'rgba(60,40,20,0.14)';
  ctx.shadowBlur = 60;
  ctx.shadowOffsetY = 24;
  fillRound(ctx, side, layout.cardTop, inner, layout.cardHeight, density.radius, theme.card);
  ctx.restore();
  ctx.save();
  roundRectPath(ctx, side, layout.cardTop, inner, layout.cardHeight, density.radius);
  ctx.clip();
  const sheen = ctx.createLinearGradient(0, layout.cardTop, 0, layout.cardTop + 220);
  sheen.addColorStop(0, theme.cardSheen);
  sheen.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.fillStyle = sheen;
  ctx.fillRect(side, layout.cardTop, inner, 220);
  ctx.restore();
  roundRectPath(ctx, side, layout.cardTop, inner, layout.cardHeight, density.radius);
  ctx.strokeStyle = theme.cardEdge;
  ctx.lineWidth = 2;
  ctx.stroke();
  drawBody(
    { ctx, theme, x: side + density.inset, y: layout.cardTop + density.inset, w: inner - 2 * density.inset },
    design.body,
  );

  footer(ctx, theme, design, layout, options.mark ?? null, options.qr ?? qrMatrix);
  ctx.restore();
}

/** A canvas the poster can be drawn on and encoded from. */
export interface PosterCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): PosterContext | null;
  toBlob(callback: (blob: Blob | null) => void, type?: string): void;
}

export interface RenderOptions {
  createCanvas?: () => PosterCanvas;
  /** The brand mark; null draws the QR code without the logo hole. */
  loadMark?: () => Promise<CanvasImageSource | null>;
  waitForFonts?: () => Promise<void>;
}

let markPromise: Promise<CanvasImageSource | null> | null = null;

/** The 256 px application mark, decoded once; a failure means no mark. */
function defaultMark(): Promise<CanvasImageSource | null> {
  markPromise ??= new Promise((resolve) => {
    const image = new Image(256, 256);
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = '/favicon.png';
  });
  return markPromise;
}

const FONT_WAIT_MS = 1500;

/** The monospace family at weights 500 and 700, waited for at most 1.5 s. */
function defaultFonts(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return Promise.resolve();
  const loads = Promise.all([fonts.load(posterFont(24, 500, 'mono')), fonts.load(posterFont(24, 700, 'mono'))]).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([loads, new Promise<void>((resolve) => setTimeout(resolve, FONT_WAIT_MS))]);
}

/** Renders the poster: the canvas, sized and drawn. */
export async function renderPoster(
  design: PosterSpec,
  theme: PosterTheme,
  options: RenderOptions = {},
): Promise<PosterCanvas> {
  const [mark] = await Promise.all([(options.loadMark ?? defaultMark)(), (options.waitForFonts ?? defaultFonts)()]);
  const canvas = options.createCanvas ? options.createCanvas() : (document.createElement('canvas') as PosterCanvas);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('No 2D canvas context');
  const layout = layoutPoster(ctx, theme, design);
  canvas.width = layout.canvasWidth;
  canvas.height = layout.canvasHeight;
  drawPoster(ctx, theme, design, layout, { mark });
  return canvas;
}

/** The canvas as PNG. */
export function posterPng(canvas: PosterCanvas): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('toBlob failed'))), 'image/png');
  });
}
