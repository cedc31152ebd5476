// What the program knows of the service's image and video models: sizes, request bodies, answers.

export interface AspectRatio {
  w: number;
  h: number;
}

export type ImageQuality = 'standard' | 'high' | 'max';
const QUALITY_TIER: Record<ImageQuality, number> = { standard: 1, high: 2, max: 4 };
const TIER_BUDGET: Record<number, number> = { 1: 1536 * 1024, 2: 2048 * 2048, 4: 3840 * 2160 };

export function parseAspectRatio(text: unknown): AspectRatio | undefined {
  if (typeof text !== 'string') return undefined;
  const m = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*(?::|x|×|\/)\s*(\d+(?:\.\d+)?|\.\d+)\s*$/i.exec(text);
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h) ? { w, h } : undefined;
}

export function ratioText(ratio: AspectRatio): string {
  return `${ratio.w}:${ratio.h}`;
}

export interface FreeSizeLimits {
  maxEdge: number;
  maxRatio: number;
  minPixels: number;
  maxPixels: number;
}

export interface ImageFamily {
  name: string;
  ids: string[];
  sizes: { size: string; tier: number }[];
  free?: FreeSizeLimits;
  quality: Record<ImageQuality, string>;
  fixed: Record<string, unknown>;
  transparent: boolean;
  inputFidelity: boolean;
}

const tier1 = (sizes: string[]) => sizes.map((size) => ({ size, tier: 1 }));

export const IMAGE_MODEL_FAMILIES: ImageFamily[] = [
  {
    name: 'gpt-image-2',
    ids: [
      'gpt-image-2',
      'gpt-image-2-vip',
      'gpt-image-2.5',
      'gpt-image-2.5-vip',
      'gpt-image-2.5-flare',
      'gpt-image-2.6',
      'gpt-image-2.6-vip',
      'gpt-image-2.6-flare',
      'gpt-image-2.6-sunburst',
    ],
    sizes: [
      { size: '1024x1024', tier: 1 },
      { size: '1536x1024', tier: 1 },
      { size: '1024x1536', tier: 1 },
      { size: '2048x2048', tier: 2 },
      { size: '2048x1152', tier: 2 },
      { size: '3840x2160', tier: 4 },
      { size: '2160x3840', tier: 4 },
    ],
    free: { maxEdge: 3840, maxRatio: 3, minPixels: 655360, maxPixels: 8294400 },
    quality: { standard: 'medium', high: 'high', max: 'high' },
    fixed: { response_format: 'url' },
    transparent: false,
    inputFidelity: false,
  },
  {
    name: 'gpt-image-1x',
    ids: ['gpt-image-1.5', 'gpt-image-1.5-vip', 'gpt-image-1', 'gpt-image-1-vip', 'gpt-image-1-mini'],
    sizes: tier1(['1024x1024', '1536x1024', '1024x1536']),
    quality: { standard: 'medium', high: 'high', max: 'high' },
    fixed: {},
    transparent: true,
    inputFidelity: true,
  },
  {
    name: 'base',
    ids: ['*'],
    sizes: tier1(['1024x1024', '1024x768', '768x1024', '1792x1024', '1024x1792', '1536x1024', '1024x1536']),
    quality: { standard: '1k', high: '2k', max: '4k' },
    fixed: { response_format: 'url' },
    transparent: false,
    inputFidelity: false,
  },
];

export function imageFamilyOf(model: string): ImageFamily {
  const id = model.trim();
  return (
    IMAGE_MODEL_FAMILIES.find((f) =>
      f.ids.some((x) => x === id || (x.endsWith('*') && id.startsWith(x.slice(0, -1)))),
    ) ?? (IMAGE_MODEL_FAMILIES[IMAGE_MODEL_FAMILIES.length - 1] as ImageFamily)
  );
}

const sizeOf = (size: string) => size.split('x').map(Number) as [number, number];

function gcd(a: number, b: number): number {
  return b === 0 ? a : gcd(b, a % b);
}

/** A size of the requested ratio inside the family's free-size limits. */
export function freeImageSize(limits: FreeSizeLimits, ratio: AspectRatio, tier: number): string {
  const budget = Math.min(TIER_BUDGET[tier] ?? 1536 * 1024, limits.maxPixels);
  const raw = ratio.w / ratio.h;
  const r = Math.min(Math.max(raw, 1 / limits.maxRatio), limits.maxRatio);
  const acceptable = (w: number, h: number) =>
    Math.max(w, h) <= limits.maxEdge &&
    Math.max(w, h) / Math.min(w, h) <= limits.maxRatio &&
    w * h >= limits.minPixels &&
    w * h <= limits.maxPixels;
  if (r === raw && Number.isInteger(ratio.w) && Number.isInteger(ratio.h)) {
    const g = gcd(ratio.w, ratio.h);
    const a = ratio.w / g;
    const b = ratio.h / g;
    const s = Math.floor(Math.min(Math.sqrt(budget / (256 * a * b)), limits.maxEdge / (16 * Math.max(a, b))));
    if (s >= 1 && acceptable(16 * a * s, 16 * b * s)) return `${16 * a * s}x${16 * b * s}`;
  }
  const q = Math.max(r, 1 / r);
  let short = Math.round(Math.min(Math.sqrt(budget / q), limits.maxEdge / q) / 16) * 16;
  let long = Math.min(
    Math.round((short * q) / 16) * 16,
    Math.floor((short * limits.maxRatio) / 16) * 16,
    Math.floor(limits.maxEdge / 16) * 16,
  );
  while (short > 16 && short * long > limits.maxPixels) {
    short -= 16;
    long = Math.min(long, Math.floor((short * limits.maxRatio) / 16) * 16);
  }
  return r >= 1 ? `${long}x${short}` : `${short}x${long}`;
}

export function chooseImageSize(
  model: string,
  ratio: AspectRatio = { w: 1, h: 1 },
  quality: ImageQuality = 'standard',
): { size: string; exact: boolean } {
  const family = imageFamilyOf(model);
  const target = Math.log(ratio.w / ratio.h);
  const allowed = QUALITY_TIER[quality] ?? 1;
  let candidates = family.sizes.filter((s) => s.tier <= allowed);
  if (candidates.length === 0) candidates = family.sizes;
  let best: { size: string; tier: number; d: number } | undefined;
  for (const c of candidates) {
    const [w, h] = sizeOf(c.size);
    const d = Math.abs(Math.log(w / h) - target);
    if (!best || d < best.d - 0.005 || (Math.abs(d - best.d) <= 0.005 && c.tier > best.tier)) best = { ...c, d };
  }
  const chosen = best as { size: string; tier: number; d: number };
  if (chosen.d <= 0.02 || !family.free) return { size: chosen.size, exact: chosen.d <= 0.02 };
  const size = freeImageSize(family.free, ratio, allowed);
  const [w, h] = sizeOf(size);
  return { size, exact: Math.abs(Math.log(w / h) - target) <= 0.02 };
}

export interface ImageRequestOptions {
  prompt: string;
  aspectRatio?: AspectRatio | string;
  quality?: ImageQuality;
  transparentBackground?: boolean;
  referenceUrls?: string[];
}

export function buildImageRequest(model: string, options: ImageRequestOptions): Record<string, unknown> {
  const family = imageFamilyOf(model);
  const ratio = typeof options.aspectRatio === 'string' ? parseAspectRatio(options.aspectRatio) : options.aspectRatio;
  const quality = options.quality ?? 'standard';
  const body: Record<string, unknown> = {
    model,
    prompt: options.prompt,
    size: chooseImageSize(model, ratio ?? { w: 1, h: 1 }, quality).size,
    quality: family.quality[quality],
    ...family.fixed,
  };
  if (options.transparentBackground && family.transparent) {
    body.background = 'transparent';
    body.output_format = 'png';
  }
  const refs = (options.referenceUrls ?? []).slice(0, 4);
  if (refs.length > 0) {
    body.image = refs;
    if (family.inputFidelity) body.input_fidelity = 'high';
  }
  return body;
}

/** True when a transparent background was asked of a model that cannot make one. */
export function transparencyUnsupported(model: string, transparentBackground: boolean | undefined): boolean {
  return transparentBackground === true && !imageFamilyOf(model).transparent;
}

const FAILURE_TEXTS: Record<string, string> = {
  NO_IMAGE:
    'the model returned no image, which almost always means a content-moderation block. Common triggers: removing watermarks, face swaps, real public figures, gore, minors. Rewrite the prompt to avoid those and try once more; do not retry the same prompt verbatim.',
  PROHIBITED_CONTENT:
    'the prompt was rejected as prohibited content. Rewrite it or tell the user this cannot be generated.',
  IMAGE_PROHIBITED_CONTENT: 'the generated image was rejected as prohibited content. Rewrite the prompt.',
  SAFETY: 'blocked by the safety filter. Rewrite the prompt in plainer, less sensitive terms.',
  IMAGE_SAFETY: 'the generated image was blocked by the safety filter. Rewrite the prompt.',
  RECITATION:
    'blocked as recitation (too close to copyrighted material). Describe the subject in your own words instead of naming a specific work, character, or artist.',
  MALFORMED_FUNCTION_CALL:
    'the upstream model failed internally (malformed function call). Retrying once usually works.',
  BLOCKLIST: 'the prompt hit a term blocklist. Remove brand names and proper nouns, then retry.',
  SPII: 'blocked for personal information. Remove names, faces, and identifying details.',
};
const BLOCK_CODES = new Set([
  'NO_IMAGE',
  'MALFORMED_FUNCTION_CALL',
  'PROHIBITED_CONTENT',
  'RECITATION',
  'SAFETY',
  'OTHER',
  'IMAGE_OTHER',
  'IMAGE_SAFETY',
  'IMAGE_PROHIBITED_CONTENT',
  'BLOCKED',
  'BLOCKLIST',
  'SPII',
  'UNEXPECTED_TOOL_CALL',
]);

export interface ImageAnswer {
  urls: string[];
  base64: string[];
  failure?: { code: string; message: string };
}

export function parseImageResponse(json: unknown): ImageAnswer {
  const answer: ImageAnswer = { urls: [], base64: [] };
  const root = (json && typeof json === 'object' ? json : {}) as Record<string, unknown>;
  const error = root.error as Record<string, unknown> | undefined;
  if (error && typeof error === 'object' && typeof error.message === 'string') {
    answer.failure = { code: typeof error.code === 'string' ? error.code : 'upstream_error', message: error.message };
    return answer;
  }
  const data = Array.isArray(root.data) ? root.data : [];
  let code: string | undefined;
  const take = (value: string) => {
    if (/^https?:\/\//i.test(value)) answer.urls.push(value);
    else answer.base64.push(value);
  };
  for (const entry of data) {
    if (typeof entry === 'string') {
      take(entry);
      continue;
    }
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.url === 'string' && e.url) answer.urls.push(e.url);
    else if (typeof e.b64_json === 'string' && e.b64_json) answer.base64.push(e.b64_json);
    else if (typeof e.image === 'string' && e.image) take(e.image);
    else {
      for (const field of ['finish_reason', 'revised_prompt', 'reason']) {
        const v = typeof e[field] === 'string' ? (e[field] as string).trim().toUpperCase() : '';
        if (BLOCK_CODES.has(v)) {
          code ??= v;
          break;
        }
      }
    }
  }
  if (answer.urls.length > 0 || answer.base64.length > 0) return answer;
  if (code) answer.failure = { code, message: FAILURE_TEXTS[code] ?? `upstream returned ${code} instead of an image.` };
  else if (data.length > 0)
    answer.failure = {
      code: 'no_image_in_data',
      message: 'the response carried no image payload in any known shape (url / b64_json / image).',
    };
  else answer.failure = { code: 'empty_data', message: 'the response contained no images at all.' };
  return answer;
}

export const DEFAULT_IMAGE_MODEL = 'gpt-image-2';

export const RECOMMENDED_IMAGE_MODELS: { model: string; note: string }[] = [
  {
    model: 'gpt-image-2',
    note: 'Default. Best all-rounder: follows long prompts closely, renders short text well, any aspect ratio. Long edge tops out around 1600px. Cheapest tier.',
  },
  {
    model: 'gpt-image-2-vip',
    note: 'Same model as gpt-image-2, but quality high/max gives a true 2K/4K image. About twice the default.',
  },
  {
    model: 'gemini-nano-banana-2.1',
    note: 'Newest Nano Banana (Gemini). Strongest at editing with reference images, keeping a character or product consistent, and photorealism. Mid cost.',
  },
  {
    model: 'gemini-3-pro-image-preview',
    note: 'Gemini 3 Pro Image. Best for dense, reasoning-heavy compositions: infographic-style layouts, many labeled elements, multilingual text. Most expensive.',
  },
  {
    model: 'gemini-3.1-flash-image-preview',
    note: 'Gemini 3.1 Flash Image. Faster Gemini option with good quality. Upper-mid cost.',
  },
  {
    model: 'gpt-image-1.5',
    note: 'The only model that can make a transparent background (icons, logos, stickers). Cheapest tier.',
  },
  { model: 'gemini-2.5-flash-image', note: 'Original Nano Banana. Quick edits and simple images. Low cost.' },
];

function guide(rows: { model: string; note: string }[]): string {
  return ['| model | when to pick it |', '|---|---|', ...rows.map((r) => `| \`${r.model}\` | ${r.note} |`)].join('\n');
}

export function imageModelTable(): string {
  return guide(RECOMMENDED_IMAGE_MODELS);
}

export interface VideoModel {
  model: string;
  protocol: 'openai-videos' | 'hailuo';
  duration: { min: number; max: number; default: number };
  ratios: string[];
  firstFrame: boolean;
  lastFrame: boolean;
  references: { images: number; videos: number; audios: number };
  perSecond: boolean;
  note: string;
}

export const DEFAULT_VIDEO_MODEL = 'veo3.1';

export const VIDEO_MODELS: VideoModel[] = [
  {
    model: 'veo3.1',
    protocol: 'openai-videos',
    duration: { min: 8, max: 8, default: 8 },
    ratios: ['16:9', '9:16'],
    firstFrame: false,
    lastFrame: false,
    references: { images: 0, videos: 0, audios: 0 },
    perSecond: false,
    note: 'Default. Google Veo 3.1, best overall quality. Always 8 seconds, 16:9 or 9:16, text-to-video only. Billed per clip, the cheapest way to get a clip.',
  },
  {
    model: 'veo3.1-fast',
    protocol: 'openai-videos',
    duration: { min: 8, max: 8, default: 8 },
    ratios: ['16:9', '9:16'],
    firstFrame: false,
    lastFrame: false,
    references: { images: 0, videos: 0, audios: 0 },
    perSecond: false,
    note: 'Lighter, faster Veo 3.1. Same limits and same price per clip as veo3.1; pick it when speed matters more than detail.',
  },
  {
    model: 'MiniMax-H3',
    protocol: 'hailuo',
    duration: { min: 4, max: 15, default: 6 },
    ratios: ['16:9', '9:16', '1:1', '4:3', '3:4', '21:9', 'adaptive'],
    firstFrame: true,
    lastFrame: true,
    references: { images: 6, videos: 3, audios: 3 },
    perSecond: true,
    note: 'MiniMax Hailuo H3, 768P, 4-15 seconds. The only model that takes a first frame, a last frame, or reference images / videos / audio. Billed per second (reference video and audio seconds are billed too), so a 6-second clip costs several times a Veo clip. Slow: 3-12 minutes.',
  },
];

const videoKey = (id: string) => id.toLowerCase().replace(/[-_\s]/g, '');

export function videoModelIndex(id: string): number {
  const key = videoKey(id);
  return VIDEO_MODELS.findIndex((m) => videoKey(m.model) === key);
}

export function findVideoModel(id: string): VideoModel | undefined {
  const index = videoModelIndex(id);
  return index >= 0 ? VIDEO_MODELS[index] : undefined;
}

export function videoModelTable(): string {
  return guide(VIDEO_MODELS);
}
