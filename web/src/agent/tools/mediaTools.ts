/**
 * generate_image and generate_video: the service's (or a chosen group's) OpenAI-compatible image
 * and video endpoints over the model HTTP road. Local reference images are uploaded through the
 * service client; the result is saved under "images/" or "videos/" of the first root.
 */
import { callNative } from '../../core/host/callNative';
import { toBytes } from '../../core/shell/plugins/http';
import {
  base64ToBytes,
  extForMime,
  fetchImageBytes,
  imageDimensions,
  sniffImageMime,
} from '../../core/device/imageBytes';
import { fetchUrlBytes } from '../../core/webread/fetch';
import {
  buildImageRequest,
  chooseImageSize,
  DEFAULT_IMAGE_MODEL,
  DEFAULT_VIDEO_MODEL,
  findVideoModel,
  parseAspectRatio,
  parseImageResponse,
  ratioText,
  RECOMMENDED_IMAGE_MODELS,
  transparencyUnsupported,
  VIDEO_MODELS,
  type ImageQuality,
  type VideoModel,
} from '../../model/catalog/media';
import type { MediaBinding } from '../../model/catalog/binding';
import { modelHttpFetch } from '../../model/httpRoad';
import type { ApiClient } from '../../model/service/client';
import type { BilledUsage, ToolResult } from '../turn';
import {
  checkReadScope,
  joinPath,
  resolveToolPath,
  workspaceReadMedia,
  writeOptionsOf,
  type MediaAnswer,
} from './bridge';
import type { AgentWorkspace, ToolContext } from './context';
import { assertMediaPathsInside } from './workspaceHelpers';

export const IMAGE_TIMEOUT_MS = 600_000;
export const VIDEO_TIMEOUT_MS = 1_500_000;
export const VIDEO_POLL_MS = 10_000;
/** The largest result file the guarded download takes. */
export const VIDEO_DOWNLOAD_CAP = 32 * 1024 * 1024;

const MAX_CLIENT_ERRORS = 3;
const MAX_FAILED_POLLS = 30;
const RATE_LIMIT_HINT =
  ' The upstream is rate-limiting right now: wait about a minute before retrying once, or switch to another video model.';

const fail = (content: string, error: string, meta?: Record<string, unknown>): ToolResult => ({
  ok: false,
  content,
  error,
  ...(meta ? { meta } : {}),
});
const q = (text: string) => `"${text}"`;
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const isHttpUrl = (value: string) => /^https?:\/\//i.test(value);

// ---- model choice -------------------------------------------------------------------------------

export interface MediaPick {
  model: string;
  groupCode?: string;
  credits?: number;
}

export type MediaPickResult = MediaPick | { unavailable: string; available: { model: string; credits?: number }[] };

/** The model a call uses: the request, else the context's choice, else the default. */
export function pickMediaModel(
  requested: unknown,
  choice: MediaBinding | undefined,
  defaultModel: string,
  known: string[],
): MediaPickResult {
  const base: MediaPick = { model: choice?.model.trim() || defaultModel };
  if (choice?.model.trim()) {
    if (choice.groupCode) base.groupCode = choice.groupCode;
    if (choice.credits !== undefined) base.credits = choice.credits;
  }
  const wanted = text(requested);
  if (!wanted || wanted.toLowerCase() === base.model.toLowerCase()) return base;
  const options = choice?.options ?? [];
  if (options.length > 0) {
    const option = options.find((o) => o.model.toLowerCase() === wanted.toLowerCase());
    if (!option) return { unavailable: wanted, available: options };
    const pick: MediaPick = { model: option.model };
    if (option.groupCode) pick.groupCode = option.groupCode;
    if (option.credits !== undefined) pick.credits = option.credits;
    return pick;
  }
  const name = known.find((k) => k.toLowerCase() === wanted.toLowerCase());
  return name ? { model: name } : { unavailable: wanted, available: known.map((model) => ({ model })) };
}

/** "MODEL (N credits)" per model, "/second" for per-second video models; the bare id without a price. */
export function mediaModelList(models: { model: string; credits?: number }[]): string {
  return models
    .map(({ model, credits }) => {
      if (credits === undefined) return model;
      return `${model} (${credits} credits${findVideoModel(model)?.perSecond ? '/second' : ''})`;
    })
    .join(', ');
}

/** A file name safe on every system, ending with `extension`. */
export function safeOutputName(name: string, extension: string): string {
  const clean = name
    .replace(/[\\/:*?"<>|]/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 80);
  if (clean && clean.toLowerCase().endsWith(extension.toLowerCase())) return clean;
  return (clean || 'report') + extension;
}

/** The name a result is saved under: the request's safe name without its last extension, else `fallback`. */
function outputName(filename: unknown, extension: string, fallback: string): string {
  const wanted = text(filename);
  if (!wanted) return fallback;
  return (
    safeOutputName(wanted, extension)
      .replace(/\.[^.]*$/, '')
      .trim() || fallback
  );
}

// ---- shared plumbing ----------------------------------------------------------------------------

function apiOf(context: ToolContext): ApiClient {
  return context.api ?? context.services.api;
}

/** The call's signal joined with a time limit; `timedOut` tells the two apart. */
function deadline(ms: number, outer?: AbortSignal) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new DOMException('The operation timed out', 'TimeoutError'));
  }, ms);
  const onAbort = () => controller.abort(outer?.reason);
  if (outer?.aborted) onAbort();
  else outer?.addEventListener('abort', onAbort, { once: true });
  return {
    signal: controller.signal,
    timedOut: () => timedOut && !outer?.aborted,
    done() {
      clearTimeout(timer);
      outer?.removeEventListener('abort', onAbort);
    },
  };
}

async function endpointsFor(context: ToolContext, pick: MediaPick) {
  const token = await context.services.tokens.resolve(apiOf(context), pick.groupCode?.trim() || 'default');
  const endpoints = context.services.modelRoad.endpoints(token);
  return { base: endpoints.openaiBase, headers: endpoints.headers('openai') };
}

async function readJson(response: Response): Promise<{ json?: unknown; raw: string }> {
  const raw = await response.text();
  try {
    return { json: JSON.parse(raw), raw };
  } catch {
    return { raw };
  }
}

const errorTextOf = (json: unknown): string | undefined => {
  if (!json || typeof json !== 'object') return undefined;
  const body = json as Record<string, unknown>;
  const error = body.error;
  if (typeof error === 'string' && error) return error;
  if (error && typeof error === 'object' && typeof (error as Record<string, unknown>).message === 'string')
    return (error as Record<string, unknown>).message as string;
  for (const key of ['msg', 'message']) if (typeof body[key] === 'string' && body[key]) return body[key] as string;
  return undefined;
};

async function writeBytes(workspace: AgentWorkspace, root: string, rel: string, bytes: Uint8Array) {
  const path = joinPath(root, rel);
  const options = writeOptionsOf(workspace);
  await callNative<number>('workspace_write_bytes', {
    path,
    contents: Array.from(bytes),
    workspaceRoots: options.roots,
    allowOutside: options.allowOutside,
  });
  return path;
}

/** Uploads what is local and keeps what is already a link; failures are named per path. */
export async function uploadReferenceImages(
  context: ToolContext,
  root: string,
  references: string[],
  limit = Infinity,
): Promise<{ urls: string[]; failures: string[] }> {
  const urls: string[] = [];
  const failures: string[] = [];
  for (const reference of references.slice(0, limit)) {
    if (isHttpUrl(reference)) {
      urls.push(reference);
      continue;
    }
    let media: MediaAnswer;
    try {
      media = await workspaceReadMedia(resolveToolPath(root, reference));
    } catch {
      failures.push(`${reference} (read or upload failed)`);
      continue;
    }
    if (media.kind !== 'image' || !media.base64) {
      failures.push(`${reference} (not an image)`);
      continue;
    }
    try {
      const bytes = base64ToBytes(media.base64);
      const name = reference.split(/[\\/]/).pop() || 'ref.png';
      const answer = await apiOf(context).uploadImage(
        new Blob([bytes as BlobPart], { type: media.mime ?? 'image/png' }),
        name,
      );
      const url =
        typeof answer === 'string' ? answer : text((answer as Record<string, unknown> | null | undefined)?.url);
      if (url) urls.push(url);
      else failures.push(`${reference} (upload returned no URL)`);
    } catch (error) {
      failures.push(`${reference} (${messageOf(error) || 'read or upload failed'})`);
    }
  }
  return { urls, failures };
}

/** Local references are resolved against the first root and checked against the read scope first. */
async function checkLocalReferences(context: ToolContext, workspace: AgentWorkspace, root: string, refs: string[]) {
  for (const ref of refs) if (!isHttpUrl(ref)) await checkReadScope(context, workspace, resolveToolPath(root, ref));
}

function listOf(value: unknown): string[] {
  const items = typeof value === 'string' ? [value] : Array.isArray(value) ? value : [];
  return items.map(text).filter(Boolean);
}

// ---- generate_image -----------------------------------------------------------------------------

export async function generateImageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const prompt = text(args.prompt);
  if (!prompt) return fail('prompt is empty', 'empty_prompt');
  const picked = pickMediaModel(
    args.model,
    context.imageModel,
    DEFAULT_IMAGE_MODEL,
    RECOMMENDED_IMAGE_MODELS.map((m) => m.model),
  );
  if ('unavailable' in picked)
    return fail(
      `image model ${q(picked.unavailable)} is not available to this account; nothing was generated or charged. Available: ${mediaModelList(picked.available)}. Pick one of these, or omit model to use the default.`,
      'unknown_model',
    );
  const { model } = picked;
  const ratioGiven = text(args.aspect_ratio);
  const parsedRatio = parseAspectRatio(ratioGiven);
  const ratio = parsedRatio ?? { w: 1, h: 1 };
  const quality: ImageQuality = args.quality === 'high' || args.quality === 'max' ? args.quality : 'standard';
  const { size, exact } = chooseImageSize(model, ratio, quality);
  const transparent = args.transparent_background === true;
  const references = listOf(args.reference_images);

  let workspace: AgentWorkspace;
  let root: string;
  try {
    ({ workspace, root } = await assertMediaPathsInside(context, ...references));
    await checkLocalReferences(context, workspace, root, references.slice(0, 4));
  } catch (error) {
    return fail(messageOf(error), 'bad_reference');
  }
  const uploaded = await uploadReferenceImages(context, root, references, 4);
  const body = buildImageRequest(model, {
    prompt,
    aspectRatio: ratio,
    quality,
    transparentBackground: transparent,
    referenceUrls: uploaded.urls,
  });

  const limit = deadline(IMAGE_TIMEOUT_MS, context.signal);
  let answer: ImageParsed;
  try {
    answer = await requestImage(context, picked, body, limit.signal);
  } catch (error) {
    limit.done();
    if (context.signal?.aborted) return fail('image generation was cancelled', 'cancelled', { model });
    return fail(`image generation request failed: ${messageOf(error)}`, 'request_failed', { model });
  }
  limit.done();
  if ('failed' in answer) return answer.failed;

  const parsed = parseImageResponse(answer.json);
  if (parsed.failure) {
    const { code, message } = parsed.failure;
    return fail(`${model} produced no image (${code}): ${message}`, code, { model, failureCode: code });
  }
  const url = parsed.urls[0];
  let image: { bytes: Uint8Array; mime: string };
  try {
    if (url) image = await fetchImageBytes(url);
    else {
      const bytes = base64ToBytes(parsed.base64[0] as string);
      const mime = sniffImageMime(bytes);
      if (!mime) throw new Error('The returned base64 is not a recognizable image format');
      image = { bytes, mime };
    }
  } catch (error) {
    return fail(
      `the model returned an image but it could not be downloaded: ${messageOf(error)}`,
      'download_failed',
      url ? { model, url } : { model },
    );
  }

  const ext = extForMime(image.mime) ?? 'png';
  const name = outputName(args.filename, `.${ext}`, `image-${Date.now()}`);
  const relPath = `images/${name}.${ext}`;
  const filename = `${name}.${ext}`;
  let absolutePath: string;
  try {
    absolutePath = await writeBytes(workspace, root, relPath, image.bytes);
  } catch (error) {
    return fail(`the image was generated but could not be saved: ${messageOf(error)}`, 'save_failed', { model });
  }
  const artifact = { path: absolutePath, filename, relPath, bytes: image.bytes.length, kind: 'image' as const };
  context.onArtifact(artifact);
  let reread: MediaAnswer | undefined;
  try {
    reread = await workspaceReadMedia(absolutePath);
  } catch {
    reread = undefined;
  }
  const dims =
    reread?.width && reread.height ? { width: reread.width, height: reread.height } : imageDimensions(image.bytes);
  const sizeText = dims ? `${dims.width}x${dims.height}` : undefined;

  const notes: string[] = [];
  if (ratioGiven && !parsedRatio)
    notes.push(`aspect_ratio ${q(ratioGiven)} is not in W:H form, so it was drawn at 1:1`);
  else if (!exact)
    notes.push(
      `${model} cannot draw ${ratioText(ratio)}; it was requested at the closest size it supports (${size}). Crop the result if the exact ratio matters`,
    );
  if (transparencyUnsupported(model, transparent))
    notes.push(`${model} cannot produce transparent backgrounds, so that request was ignored`);
  if (uploaded.failures.length) notes.push(`these reference images were skipped: ${uploaded.failures.join('; ')}`);
  const dataUrl =
    reread?.kind === 'image' && reread.base64 ? `data:${reread.mime ?? image.mime};base64,${reread.base64}` : undefined;
  if (!dataUrl) notes.push('the image could not be re-read for you to look at, but it is saved on disk');

  const content: Record<string, unknown> = {
    saved: true,
    path: relPath,
    absolutePath,
    filename,
    bytes: image.bytes.length,
    model,
  };
  if (sizeText) content.size = sizeText;
  content.billing = 'charged per image; the exact credit cost is not returned by this endpoint';
  if (notes.length) content.notes = notes;
  const meta: Record<string, unknown> = {
    model,
    path: absolutePath,
    relPath,
    filename,
    bytes: image.bytes.length,
    size: sizeText,
    aspectRatio: ratioText(ratio),
    quality,
  };
  if (dataUrl) meta.thumbnail = dataUrl;
  if (references.length) meta.references = references.length;
  return {
    ok: true,
    content: JSON.stringify(content),
    ...(dataUrl
      ? {
          images: [
            {
              url: dataUrl,
              detail: 'high',
              alt: `[generated image ${filename} (${sizeText ?? 'unknown size'}) omitted]`,
            },
          ],
        }
      : {}),
    artifact,
    meta,
    ...billedOf('generate_image', model, picked.credits),
  };
}

type ImageParsed = { json: unknown } | { failed: ToolResult };

async function requestImage(
  context: ToolContext,
  pick: MediaPick,
  body: Record<string, unknown>,
  signal: AbortSignal,
): Promise<ImageParsed> {
  const { base, headers } = await endpointsFor(context, pick);
  const response = await modelHttpFetch(`${base}/images/generations`, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  const { json, raw } = await readJson(response);
  if (json === undefined)
    return {
      failed: fail(`image API returned non-JSON (HTTP ${response.status}): ${raw.slice(0, 300)}`, 'bad_response'),
    };
  if (!response.ok)
    return {
      failed: fail(
        `image generation failed: ${errorTextOf(json) ?? `HTTP ${response.status}`}`,
        `http_${response.status}`,
        { model: pick.model, gatewayCode: pick.groupCode ?? 'default' },
      ),
    };
  return { json };
}

function billedOf(tool: string, model: string, credits: number | undefined): { billed?: BilledUsage } {
  return credits === undefined ? {} : { billed: { tool, model, credits, estimated: true } };
}

// ---- generate_video -----------------------------------------------------------------------------

const REFERENCE_KINDS = [
  { arg: 'reference_images', key: 'images', label: 'reference images' },
  { arg: 'reference_videos', key: 'videos', label: 'reference videos' },
  { arg: 'reference_audios', key: 'audios', label: 'reference audio' },
] as const;

/** Whether bytes look like an MP4/MOV ("ftyp" box) or a Matroska/WebM (EBML) file. */
export function isVideoContainer(bytes: Uint8Array): boolean {
  if (bytes.length < 12) return false;
  const ftyp = bytes[4] === 0x66 && bytes[5] === 0x74 && bytes[6] === 0x79 && bytes[7] === 0x70;
  const ebml = bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3;
  return ftyp || ebml;
}

const taskPath = (id: string) => (/^[A-Za-z0-9_.:-]+$/.test(id) ? id : encodeURIComponent(id));

interface PollState {
  state: 'pending' | 'done' | 'failed';
  progress: number;
  status: string;
  url?: string;
  outputSeconds?: number;
  inputSeconds?: number;
  error?: string;
}

function readPoll(video: VideoModel, json: unknown): PollState {
  const body = (json && typeof json === 'object' ? json : {}) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  if (video.protocol === 'openai-videos') {
    const status = text(body.status);
    if (status === 'completed') return { state: 'done', progress: 100, status };
    if (status === 'failed')
      return {
        state: 'failed',
        progress: num(body.progress) ?? 0,
        status,
        error: errorTextOf(body) ?? 'video generation failed',
      };
    return { state: 'pending', progress: num(body.progress) ?? 0, status: status || 'pending' };
  }
  const task = (body.task && typeof body.task === 'object' ? body.task : {}) as Record<string, unknown>;
  const status = text(task.status);
  const progress = Math.round((num(task.progress) ?? 0) * 100);
  if (status === 'succeeded') {
    const content = (task.content ?? {}) as Record<string, unknown>;
    const usage = (task.usage ?? {}) as Record<string, unknown>;
    const state: PollState = { state: 'done', progress: 100, status, url: text(content.url) };
    const out = num(usage.output_seconds);
    const input = num(usage.input_seconds);
    if (out !== undefined) state.outputSeconds = out;
    if (input !== undefined) state.inputSeconds = input;
    return state;
  }
  if (status === 'failed')
    return {
      state: 'failed',
      progress,
      status,
      error: errorTextOf(task) ?? errorTextOf(body) ?? 'video generation failed',
    };
  return { state: 'pending', progress, status: status || 'pending' };
}

export async function generateVideoTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const prompt = text(args.prompt);
  if (!prompt) return fail('prompt is empty', 'empty_prompt');
  const ids = VIDEO_MODELS.map((m) => m.model);
  const picked = pickMediaModel(args.model, context.videoModel, DEFAULT_VIDEO_MODEL, ids);
  if ('unavailable' in picked)
    return fail(
      `video model ${q(picked.unavailable)} is not available to this account; nothing was generated or charged. Available: ${mediaModelList(picked.available)}. Pick one of these, or omit model to use the default.`,
      'unknown_model',
    );
  const { model } = picked;
  const video = findVideoModel(model);
  if (!video)
    return fail(
      `${model} is not a video model this tool knows how to call. Use one of: ${ids.join(', ')}.`,
      'unsupported_model',
    );

  const firstFrame = text(args.first_frame);
  const lastFrame = text(args.last_frame);
  if ((firstFrame && !video.firstFrame) || (lastFrame && !video.lastFrame))
    return fail(
      `${model} cannot take a first or last frame. Models that can: ${VIDEO_MODELS.filter((m) => m.firstFrame)
        .map((m) => m.model)
        .join(', ')}.`,
      'unsupported_input',
    );
  const refs = {
    images: listOf(args.reference_images),
    videos: listOf(args.reference_videos),
    audios: listOf(args.reference_audios),
  };
  for (const kind of REFERENCE_KINDS) {
    const given = refs[kind.key];
    if (given.length === 0) continue;
    const max = video.references[kind.key];
    if (max === 0)
      return fail(
        `${model} does not accept ${kind.label}. Models that do: ${VIDEO_MODELS.filter(
          (m) => m.references[kind.key] > 0,
        )
          .map((m) => m.model)
          .join(', ')}.`,
        'unsupported_input',
      );
    if (given.length > max)
      return fail(`${model} accepts at most ${max} ${kind.label}, got ${given.length}.`, 'too_many_inputs');
  }
  const local = [...refs.videos, ...refs.audios].filter((r) => !isHttpUrl(r));
  if (local.length)
    return fail(
      `reference videos and audio must be public http(s) URLs; local files cannot be uploaded: ${local.join(', ')}.`,
      'local_media',
    );

  const notes: string[] = [];
  let duration = video.duration.default;
  const durationGiven = args.duration;
  if (durationGiven !== undefined && durationGiven !== null && durationGiven !== '' && Number(durationGiven) !== 0) {
    const value = Number(durationGiven);
    if (video.duration.min === video.duration.max) {
      if (value !== video.duration.min)
        notes.push(`${model} always makes ${video.duration.min}-second clips; duration was ignored`);
    } else if (!Number.isInteger(value) || value < video.duration.min || value > video.duration.max) {
      return fail(
        `${model} takes a whole number of seconds from ${video.duration.min} to ${video.duration.max}; got ${q(String(durationGiven))}.`,
        'bad_duration',
      );
    } else duration = value;
  }
  const ratioGiven = text(args.aspect_ratio).replace(/\s+/g, '').replace(/x/i, ':');
  if (ratioGiven && !video.ratios.includes(ratioGiven))
    return fail(
      `${model} supports aspect ratios ${video.ratios.join(', ')}; got ${q(ratioGiven)}.`,
      'bad_aspect_ratio',
    );
  const ratio = ratioGiven || (video.ratios[0] as string);

  const images = [firstFrame, lastFrame, ...refs.images].filter(Boolean);
  let workspace: AgentWorkspace;
  let root: string;
  try {
    ({ workspace, root } = await assertMediaPathsInside(context, ...images.filter((i) => !isHttpUrl(i))));
    await checkLocalReferences(context, workspace, root, images);
  } catch (error) {
    return fail(messageOf(error), 'bad_reference');
  }
  const framesAndImages = [firstFrame, lastFrame, ...refs.images];
  const present = framesAndImages.filter(Boolean);
  const uploaded = await uploadReferenceImages(context, root, present);
  if (uploaded.failures.length)
    return fail(
      `could not prepare these images, so nothing was submitted or charged: ${uploaded.failures.join('; ')}.`,
      'reference_upload_failed',
    );
  const urlOf = new Map(present.map((ref, i) => [ref, uploaded.urls[i] as string]));

  const limit = deadline(VIDEO_TIMEOUT_MS, context.signal);
  try {
    return await runVideo(context, {
      pick: picked,
      video,
      prompt,
      ratio,
      duration,
      notes,
      workspace,
      root,
      filename: args.filename,
      firstFrame: firstFrame ? urlOf.get(firstFrame) : undefined,
      lastFrame: lastFrame ? urlOf.get(lastFrame) : undefined,
      images: refs.images.map((r) => urlOf.get(r) as string),
      videos: refs.videos,
      audios: refs.audios,
      limit,
    });
  } finally {
    limit.done();
  }
}

interface VideoJob {
  pick: MediaPick;
  video: VideoModel;
  prompt: string;
  ratio: string;
  duration: number;
  notes: string[];
  workspace: AgentWorkspace;
  root: string;
  filename: unknown;
  firstFrame?: string;
  lastFrame?: string;
  images: string[];
  videos: string[];
  audios: string[];
  limit: ReturnType<typeof deadline>;
}

function hailuoBody(job: VideoJob): Record<string, unknown> {
  const image = (url: string, role: string) => ({ type: 'image_url', image_url: { url }, role });
  const content: Record<string, unknown>[] = [{ type: 'text', text: job.prompt }];
  if (job.firstFrame) content.push(image(job.firstFrame, 'first_frame'));
  if (job.lastFrame) content.push(image(job.lastFrame, 'last_frame'));
  for (const url of job.images) content.push(image(url, 'reference_image'));
  for (const url of job.videos) content.push({ type: 'video_url', video_url: { url }, role: 'reference_video' });
  for (const url of job.audios) content.push({ type: 'audio_url', audio_url: { url }, role: 'reference_audio' });
  return { model: job.pick.model, resolution: '768P', duration: job.duration, ratio: job.ratio, content };
}

const rateLimited = (reason: string) => (/429|rate limit|too many requests/i.test(reason) ? RATE_LIMIT_HINT : '');

async function runVideo(context: ToolContext, job: VideoJob): Promise<ToolResult> {
  const { video, limit } = job;
  const model = job.pick.model;
  const signal = limit.signal;
  const started = Date.now();
  const elapsedSec = () => Math.round((Date.now() - started) / 1000);
  const meta = (value: Record<string, unknown>) => {
    if (context.toolId) context.onToolMeta(context.toolId, value);
  };

  // Submission.
  let base: string;
  let headers: Record<string, string>;
  let taskId: string;
  try {
    ({ base, headers } = await endpointsFor(context, job.pick));
    const rootBase = base.replace(/\/v1$/, '');
    let response: Response;
    if (video.protocol === 'openai-videos') {
      const form = new FormData();
      form.append('model', model);
      form.append('prompt', job.prompt);
      form.append('aspect_ratio', job.ratio);
      response = await modelHttpFetch(`${base}/videos`, { method: 'POST', headers, body: form, signal });
    } else {
      response = await modelHttpFetch(`${rootBase}/hailuo/v2/video_generation`, {
        method: 'POST',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: JSON.stringify(hailuoBody(job)),
        signal,
      });
    }
    const { json, raw } = await readJson(response);
    if (!response.ok || json === undefined) {
      const reason =
        json === undefined
          ? `non-JSON response (HTTP ${response.status}): ${raw.slice(0, 300)}`
          : (errorTextOf(json) ?? `HTTP ${response.status}`);
      return fail(`video submission failed: ${reason}.${rateLimited(reason)}`, `http_${response.status}`, { model });
    }
    const body = json as Record<string, unknown>;
    const id = video.protocol === 'openai-videos' ? body.id : body.task_id;
    taskId = typeof id === 'string' ? id : typeof id === 'number' ? String(id) : '';
    if (!taskId) return fail(`video submission returned no task id: ${raw.slice(0, 300)}`, 'no_task_id', { model });
  } catch (error) {
    if (context.signal?.aborted)
      return fail('video generation was cancelled before it was submitted', 'cancelled', { model });
    return fail(`video submission failed: ${messageOf(error)}`, 'request_failed', { model });
  }
  meta({ model, taskId, status: 'queued', progress: 0 });

  // Polling.
  const rootBase = base.replace(/\/v1$/, '');
  const pollUrl =
    video.protocol === 'openai-videos'
      ? `${base}/videos/${taskPath(taskId)}`
      : `${rootBase}/hailuo/v2/query/video_generation/${taskPath(taskId)}`;
  const billedText = (reason: string) =>
    `video task ${taskId} was submitted and is billed, but ${reason}. It may still finish on the server; tell the user the task id instead of resubmitting, which would be charged again.`;
  let result: PollState | undefined;
  let clientErrors = 0;
  let failures = 0;
  let lastError = '';
  try {
    while (!result) {
      await context.services.modelRoad.delay(VIDEO_POLL_MS, signal);
      let poll: PollState | undefined;
      try {
        const response = await modelHttpFetch(pollUrl, { method: 'GET', headers, signal });
        const { json, raw } = await readJson(response);
        if (response.ok && json !== undefined) poll = readPoll(video, json);
        else {
          lastError =
            json === undefined
              ? `non-JSON response (HTTP ${response.status}): ${raw.slice(0, 300)}`
              : (errorTextOf(json) ?? `HTTP ${response.status}`);
          if (response.status >= 400 && response.status < 500) clientErrors += 1;
          else clientErrors = 0;
        }
      } catch (error) {
        if (signal.aborted) throw error;
        lastError = messageOf(error);
        clientErrors = 0;
      }
      if (!poll) {
        failures += 1;
        if (clientErrors >= MAX_CLIENT_ERRORS || failures >= MAX_FAILED_POLLS)
          return fail(billedText(`status checks kept failing (${lastError})`), 'poll_failed', { model, taskId });
        continue;
      }
      clientErrors = 0;
      failures = 0;
      meta({ taskId, status: poll.status, progress: poll.progress, elapsedSec: elapsedSec() });
      if (poll.state !== 'pending') result = poll;
    }
  } catch {
    if (limit.timedOut()) return fail(billedText('it did not finish within 25 minutes'), 'timeout', { model, taskId });
    return fail(billedText('polling was cancelled'), 'cancelled', { model, taskId });
  }

  if (result.state === 'failed') {
    const refund =
      video.protocol === 'hailuo'
        ? 'Failed tasks of this model are refunded.'
        : 'This model is billed at submission, so the attempt may have been charged.';
    const error = result.error ?? 'video generation failed';
    return fail(
      `${model} failed to generate the video: ${error}. ${refund}${rateLimited(error)}`,
      'generation_failed',
      {
        model,
        taskId,
      },
    );
  }

  // Download.
  const url = video.protocol === 'openai-videos' ? `${base}/videos/${taskPath(taskId)}/content` : result.url;
  const downloadFailed = (message: string) =>
    fail(
      `the video was generated but could not be downloaded: ${message}${result?.url ? ` You can give the user this link instead: ${result.url}` : ''}`,
      'download_failed',
      { model, taskId, url },
    );
  let bytes: Uint8Array;
  try {
    if (video.protocol === 'openai-videos') {
      const response = await modelHttpFetch(url as string, { method: 'GET', headers, signal });
      if (!response.ok) return downloadFailed(`HTTP ${response.status}`);
      bytes = new Uint8Array(await response.arrayBuffer());
    } else {
      if (!url) return downloadFailed('the finished task carried no file link');
      const remaining = Math.max(1000, VIDEO_TIMEOUT_MS - (Date.now() - started));
      bytes = toBytes(await fetchUrlBytes(url, { maxBytes: VIDEO_DOWNLOAD_CAP, timeoutMs: remaining }));
    }
  } catch (error) {
    if (context.signal?.aborted) return fail(billedText('the download was cancelled'), 'cancelled', { model, taskId });
    return downloadFailed(messageOf(error));
  }
  if (!isVideoContainer(bytes)) {
    const head = new TextDecoder('utf-8', { fatal: false }).decode(bytes.subarray(0, 200));
    return downloadFailed(`not a video file (${bytes.length} bytes): ${head}`);
  }

  const name = outputName(job.filename, '.mp4', `video-${Date.now()}`);
  const filename = `${name}.mp4`;
  const relPath = `videos/${filename}`;
  let absolutePath: string;
  try {
    absolutePath = await writeBytes(job.workspace, job.root, relPath, bytes);
  } catch (error) {
    return fail(
      `the video was generated but could not be saved: ${messageOf(error)}${result.url ? ` You can give the user this link instead: ${result.url}` : ''}`,
      'save_failed',
      { model, taskId },
    );
  }
  const artifact = { path: absolutePath, filename, relPath, bytes: bytes.length, kind: 'other' as const };
  context.onArtifact(artifact);

  const seconds = result.outputSeconds ?? job.duration;
  const billedSeconds = seconds + (result.inputSeconds ?? 0);
  const credits =
    job.pick.credits === undefined ? undefined : video.perSecond ? job.pick.credits * billedSeconds : job.pick.credits;
  const content: Record<string, unknown> = {
    saved: true,
    path: relPath,
    absolutePath,
    filename,
    bytes: bytes.length,
    model,
    seconds,
    aspect_ratio: job.ratio,
    billing: video.perSecond
      ? `charged per second: ${billedSeconds} seconds including reference media`
      : 'charged per clip',
  };
  if (job.notes.length) content.notes = job.notes;
  return {
    ok: true,
    content: JSON.stringify(content),
    artifact,
    meta: {
      model,
      path: absolutePath,
      relPath,
      filename,
      bytes: bytes.length,
      seconds,
      aspectRatio: job.ratio,
      taskId,
      elapsedSec: elapsedSec(),
    },
    ...billedOf('generate_video', model, credits),
  };
}
