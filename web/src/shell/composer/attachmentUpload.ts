/**
 * Turns what the user attaches into stored paths a message can refer to. On this machine a
 * picked or dropped path is the attachment itself; bytes (pasted files, remote mode) go up
 * through the chunked protocol, or the single-stream one where no digest or feature exists.
 */
import { t } from '../../core/i18n/i18n';
import { callLocalNative, callOn, type NativeInvoker, type RemoteLink } from '../../core/host/callNative';
import type { ActiveComputer } from '../../core/computer/activeComputer';
import { getCapabilities } from '../../core/host/nativeHost';
import { bytesToBase64, sniffImageMime } from '../../core/device/imageBytes';
import { downscaleImage } from '../../core/device/imageDownscaler';
import { hasInternals } from '../../core/shell/internals';
import { TokenBucket } from '../../remote/relay/tokenBucket';

export const MAX_ATTACHMENT_BYTES = 33_554_432;
export const RANGE_BYTES = 262_144;
const MIN_RANGE_BYTES = 16_384;
const WORKERS = 4;
const MAX_ROUNDS = 5;
const MAX_TIMEOUT_RETRIES = 2;
const LINK_WAIT_MS = 30_000;
const DOWNSCALE_ABOVE = 524_288;
const PREVIEW_CACHE = 12;
const LINK_CODES = new Set(['NOT_CONNECTED', 'DISCONNECTED', 'NOT_ATTACHED', 'PEER_OFFLINE']);

export type AttachmentSource = { kind: 'path'; path: string } | { kind: 'bytes'; file: Blob };

export interface UploadProgress {
  phase: 'preparing' | 'waiting' | 'uploading';
  done: number;
  total: number;
}

export interface UploadOptions {
  onProgress?: (progress: UploadProgress) => void;
  signal?: AbortSignal;
}

type Range = [number, number];

const previews = new Map<string, string>();

export function attachmentPreviewUrl(path: string): string | undefined {
  return previews.get(path);
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('Aborted', 'AbortError');
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError(signal);
}

/** Rejects when the signal aborts; never resolves. */
function untilAborted(signal: AbortSignal): Promise<never> {
  return new Promise((_, reject) => {
    if (signal.aborted) reject(abortError(signal));
    else signal.addEventListener('abort', () => reject(abortError(signal)), { once: true });
  });
}

/** Waits `ms`, or rejects as soon as the signal aborts. */
function pause(ms: number, signal?: AbortSignal): Promise<void> {
  throwIfAborted(signal);
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

function codeOf(error: unknown): string | undefined {
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === 'string') return code;
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const match = /^([A-Z_]+):/.exec(message);
  return match?.[1];
}

function mapUploadError(error: unknown, link: RemoteLink | null): Error {
  if (link && (codeOf(error) === 'SCOPE_DENIED' || codeOf(error) === 'PROTO_MISMATCH'))
    return new Error(t('files:attach.remoteTooOld'));
  return error instanceof Error ? error : new Error(String(error));
}

export function attachmentTooLargeMessage(size: number, computer: ActiveComputer): string {
  const params = { size: Math.round(size / 1_048_576), limit: Math.round(MAX_ATTACHMENT_BYTES / 1_048_576) };
  if (!computer.files.sharesLocalPaths) return t('files:attach.tooLargeRemote', params);
  return t(getCapabilities().canPickFilePaths ? 'files:attach.tooLargeDragHint' : 'files:attach.tooLarge', params);
}

const TYPE_EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'application/pdf': 'pdf',
  'text/plain': 'txt',
};

function stamp(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

function randomBase36(count: number): string {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => (b % 36).toString(36)).join('');
}

/** "att-" + local time + "-" + a cleaned stem + "-" + four random characters + "." + extension. */
export function attachmentFileName(name: string, type: string, forcedExtension?: string, now = new Date()): string {
  const dot = name.lastIndexOf('.');
  const hasExt = dot > 0;
  const rawExt = hasExt ? name.slice(dot + 1) : '';
  const rawStem = hasExt ? name.slice(0, dot) : name;
  const cleaned = rawStem
    .replace(/[\p{Cc}\p{Z}\s/\\:*?"<>|]+/gu, '-')
    .replace(/\./g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+/, '');
  const stem = [...cleaned].slice(0, 40).join('').replace(/-+$/, '');
  const ext =
    forcedExtension ??
    (/^[A-Za-z0-9]{1,8}$/.test(rawExt) ? rawExt.toLowerCase() : (TYPE_EXTENSIONS[type.trim().toLowerCase()] ?? 'bin'));
  return `att-${stamp(now)}-${stem ? `${stem}-` : ''}${randomBase36(4)}.${ext}`;
}

export function newUploadId(now = Date.now()): string {
  return `${now.toString(36)}-${randomBase36(8)}`;
}

export function splitRanges(ranges: readonly Range[], size: number): Range[] {
  const pieces: Range[] = [];
  for (const [start, end] of ranges)
    for (let at = start; at < end; at += size) pieces.push([at, Math.min(end, at + size)]);
  return pieces;
}

export function uploadRangeSize(maxFrameBytes: number): number {
  return Math.max(MIN_RANGE_BYTES, Math.min(RANGE_BYTES, Math.floor(maxFrameBytes / 4)));
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function supportsChunkedUpload(link: RemoteLink | null): boolean {
  return typeof crypto !== 'undefined' && !!crypto.subtle?.digest && (!link || link.supports('attach-stream'));
}

async function waitForLink(link: RemoteLink | null, total: number, options: UploadOptions): Promise<void> {
  if (!link || link.ready()) return;
  options.onProgress?.({ phase: 'waiting', done: 0, total });
  await link.wait(LINK_WAIT_MS, options.signal);
}

async function uploadV2(
  bytes: Uint8Array,
  name: string,
  native: NativeInvoker,
  link: RemoteLink | null,
  options: UploadOptions,
): Promise<{ path: string; rounds: number }> {
  const { signal, onProgress } = options;
  const uploadId = newUploadId();
  const digest = await sha256Hex(bytes);
  const budget = link?.pushBudget();
  const rangeSize = budget ? uploadRangeSize(budget.maxFrameBytes) : RANGE_BYTES;
  // Over the link the sends are paced to the relay's rate; on this machine they are not.
  const bucket = budget && budget.rate > 0 ? new TokenBucket({ rate: budget.rate, burst: budget.burst }) : null;
  let pending: Range[] = bytes.length > 0 ? [[0, bytes.length]] : [];
  const counted = new Set<number>();
  let confirmed = 0;
  let timeoutRetries = 0;
  onProgress?.({ phase: 'uploading', done: 0, total: bytes.length });
  for (let round = 1; round <= MAX_ROUNDS; round += 1) {
    try {
      const pieces = splitRanges(pending, rangeSize);
      let next = 0;
      // The first failure stops every worker; the round ends once none of them is still sending.
      let failure: { error: unknown } | null = null;
      const worker = async () => {
        try {
          while (!failure && next < pieces.length) {
            const [start, end] = pieces[next++]!;
            throwIfAborted(signal);
            const dataB64 = bytesToBase64(bytes.subarray(start, end));
            const wait = bucket?.reserve(dataB64.length) ?? 0;
            if (wait > 0) await pause(wait, signal);
            if (failure) return;
            await callOn(native, 'attachment_put', { uploadId, offset: start, dataB64 });
            if (!counted.has(start)) {
              counted.add(start);
              confirmed = Math.min(bytes.length, confirmed + (end - start));
              onProgress?.({ phase: 'uploading', done: confirmed, total: bytes.length });
            }
          }
        } catch (error) {
          failure ??= { error };
        }
      };
      const sending = Promise.all(Array.from({ length: Math.min(WORKERS, pieces.length) }, worker));
      // A cancel answers at once; a put still on its way finishes on its own and nothing follows it.
      await (signal ? Promise.race([sending, untilAborted(signal)]) : sending);
      if (failure) throw (failure as { error: unknown }).error;
      throwIfAborted(signal);
      const answer = await callOn<{ path?: string | null; missing?: Range[] }>(native, 'attachment_commit', {
        uploadId,
        filename: name,
        total: bytes.length,
        sha256: digest,
      });
      if (answer?.path) {
        onProgress?.({ phase: 'uploading', done: bytes.length, total: bytes.length });
        return { path: answer.path, rounds: round };
      }
      pending = Array.isArray(answer?.missing) ? answer.missing : [];
    } catch (error) {
      if (signal?.aborted) throw abortError(signal);
      const code = codeOf(error);
      const retry =
        !!link && ((code && LINK_CODES.has(code)) || (code === 'TIMEOUT' && timeoutRetries < MAX_TIMEOUT_RETRIES));
      if (!retry) throw mapUploadError(error, link);
      if (code === 'TIMEOUT') timeoutRetries += 1;
      await waitForLink(link, bytes.length, options);
      pending = [];
    }
  }
  throw new Error(t('files:attach.incomplete'));
}

async function uploadV1(
  bytes: Uint8Array,
  name: string,
  native: NativeInvoker,
  link: RemoteLink | null,
  options: UploadOptions,
): Promise<string> {
  const uploadId = newUploadId();
  options.onProgress?.({ phase: 'uploading', done: 0, total: bytes.length });
  let offset = 0;
  let answer: unknown = null;
  try {
    do {
      throwIfAborted(options.signal);
      const end = Math.min(bytes.length, offset + RANGE_BYTES);
      answer = await callOn(native, 'attachment_write_chunk', {
        uploadId,
        filename: name,
        offset,
        dataB64: bytesToBase64(bytes.subarray(offset, end)),
        isFinal: end >= bytes.length,
      });
      offset = end;
      options.onProgress?.({ phase: 'uploading', done: offset, total: bytes.length });
    } while (offset < bytes.length);
  } catch (error) {
    if (options.signal?.aborted) throw abortError(options.signal);
    throw mapUploadError(error, link);
  }
  if (typeof answer !== 'string' || !answer) throw new Error(t('files:attach.noPathReturned'));
  return answer;
}

/** Uploads bytes under a stored name to `computer` (the active one), over its own commands; answers the stored path. */
export async function uploadAttachment(
  bytes: Uint8Array,
  name: string,
  computer: ActiveComputer,
  options: UploadOptions = {},
): Promise<string> {
  const { native, files } = computer;
  const link = files.link;
  await waitForLink(link, bytes.length, options);
  if (supportsChunkedUpload(link)) return (await uploadV2(bytes, name, native, link, options)).path;
  try {
    return await uploadV1(bytes, name, native, link, options);
  } catch (error) {
    const code = codeOf(error);
    if (!link || options.signal?.aborted || !code || !LINK_CODES.has(code)) throw error;
    await waitForLink(link, bytes.length, options);
    return uploadV1(bytes, name, native, link, options);
  }
}

async function maybeDownscale(file: Blob): Promise<Blob | null> {
  const type = file.type.trim().toLowerCase();
  const heic = type === 'image/heic' || type === 'image/heif';
  const large = ['image/png', 'image/jpeg', 'image/webp'].includes(type) && file.size > DOWNSCALE_ABOVE;
  if (!heic && !large) return null;
  const answer = await downscaleImage(file);
  if (!answer.ok) return null;
  return heic || answer.blob.size < file.size ? answer.blob : null;
}

export async function uploadAttachmentBytes(
  file: Blob,
  name: string,
  computer: ActiveComputer,
  options: UploadOptions = {},
): Promise<string> {
  if (!hasInternals()) throw new Error(t('files:attach.unsupportedHere'));
  if (file.size > MAX_ATTACHMENT_BYTES) throw new Error(attachmentTooLargeMessage(file.size, computer));
  options.onProgress?.({ phase: 'preparing', done: 0, total: file.size });
  const scaled = await maybeDownscale(file);
  throwIfAborted(options.signal);
  const blob = scaled ?? file;
  const stored = attachmentFileName(name, file.type, scaled ? 'jpg' : undefined);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const path = await uploadAttachment(bytes, stored, computer, options);
  const type = (scaled ? 'image/jpeg' : file.type).toLowerCase();
  if (type.startsWith('image/') && typeof URL.createObjectURL === 'function') {
    previews.set(path, URL.createObjectURL(blob));
    while (previews.size > PREVIEW_CACHE) {
      const [oldest, url] = previews.entries().next().value as [string, string];
      previews.delete(oldest);
      URL.revokeObjectURL(url);
    }
  }
  return path;
}

/**
 * The stored path of one attachment on the active computer: a path of this computer as it is
 * when the agent runs here, else its bytes read here and uploaded there.
 */
export async function resolveAttachment(
  source: AttachmentSource,
  computer: ActiveComputer,
  options: UploadOptions = {},
): Promise<string> {
  if (source.kind === 'bytes')
    return uploadAttachmentBytes(source.file, source.file instanceof File ? source.file.name : '', computer, options);
  if (computer.files.sharesLocalPaths) return source.path;
  options.onProgress?.({ phase: 'preparing', done: 0, total: 0 });
  const size = await callLocalNative<number>('workspace_file_size', { path: source.path });
  if (size > MAX_ATTACHMENT_BYTES) throw new Error(attachmentTooLargeMessage(size, computer));
  const raw = await callLocalNative<string | number[]>('workspace_read_bytes', { path: source.path });
  const bytes = typeof raw === 'string' ? Uint8Array.from(atob(raw), (c) => c.charCodeAt(0)) : Uint8Array.from(raw);
  const name = source.path.split(/[\\/]/).pop() ?? '';
  const file = new Blob([bytes as BlobPart], { type: sniffImageMime(bytes) ?? '' });
  return uploadAttachmentBytes(file, name, computer, options);
}

/** How long after the window regains focus a picker with no choice counts as cancelled. */
export const PICKER_CANCEL_MS = 1500;

/** The desktop's file picker; paths are attachments as they are. */
export async function pickAttachments(): Promise<AttachmentSource[]> {
  if (!hasInternals()) return [];
  if (getCapabilities().canPickFilePaths) {
    const paths = await callLocalNative<string[]>('attachment_pick_files', {});
    return (Array.isArray(paths) ? paths : []).map((path) => ({ kind: 'path', path }));
  }
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    let settled = false;
    const settle = (files: AttachmentSource[]) => {
      if (settled) return;
      settled = true;
      window.removeEventListener('focus', onFocus);
      resolve(files);
    };
    // Without a cancel event, a dialog closed with no choice shows as the window's focus coming back.
    const onFocus = () => {
      setTimeout(() => {
        if (!input.files?.length) settle([]);
      }, PICKER_CANCEL_MS);
    };
    input.onchange = () => settle([...(input.files ?? [])].map((file) => ({ kind: 'bytes', file })));
    if ('oncancel' in input) input.addEventListener('cancel', () => settle([]));
    else window.addEventListener('focus', onFocus);
    input.click();
  });
}
