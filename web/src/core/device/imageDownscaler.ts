/**
 * Image downscaling off the page's thread: requests go to the downscaling worker when the web
 * view offers workers and off-screen canvases, else (and for good once the worker failed) to a
 * canvas of the page.
 */
import { downscaleOnPage, type DownscaleAnswer, type DownscaleRequest } from './downscale';

/** The part of a `Worker` the downscaler uses. */
export interface DownscalePort {
  postMessage(request: DownscaleRequest): void;
  onmessage: ((event: { data: DownscaleAnswer }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessageerror?: ((event: unknown) => void) | null;
  terminate?(): void;
}

export interface DownscalerDeps {
  /** Whether this web view offers module workers and off-screen canvases. */
  workersUsable(): boolean;
  /** Starts the worker; may throw (a refused script). */
  startWorker(): DownscalePort;
  /** Downscales on the page instead. */
  onPage(request: DownscaleRequest): Promise<DownscaleAnswer>;
}

export type ImageDownscaler = (
  blob: Blob,
  options?: { maxEdge?: number; quality?: number },
) => Promise<DownscaleAnswer>;

export function createImageDownscaler(deps: DownscalerDeps): ImageDownscaler {
  let port: DownscalePort | null = null;
  let failed = false;
  let nextId = 1;
  const waiting = new Map<number, { request: DownscaleRequest; resolve: (answer: DownscaleAnswer) => void }>();

  // A worker that fails once is not used again: what it still owed is done on the page.
  const fail = () => {
    if (failed) return;
    failed = true;
    port?.terminate?.();
    port = null;
    const owed = [...waiting.values()];
    waiting.clear();
    for (const { request, resolve } of owed) void deps.onPage(request).then(resolve);
  };

  const worker = (): DownscalePort | null => {
    if (failed || !deps.workersUsable()) return null;
    if (port) return port;
    try {
      const started = deps.startWorker();
      started.onmessage = (event) => {
        const answer = event.data;
        const entry = waiting.get(answer?.id);
        if (!entry) return;
        waiting.delete(answer.id);
        entry.resolve(answer);
      };
      started.onerror = fail;
      started.onmessageerror = fail;
      port = started;
      return port;
    } catch {
      fail();
      return null;
    }
  };

  return (blob, options = {}) => {
    const request: DownscaleRequest = { id: nextId++, blob, ...options };
    const target = worker();
    if (!target) return deps.onPage(request);
    return new Promise<DownscaleAnswer>((resolve) => {
      waiting.set(request.id, { request, resolve });
      try {
        target.postMessage(request);
      } catch {
        fail();
      }
    });
  };
}

function startDownscaleWorker(): DownscalePort {
  return new Worker(new URL('./imageDownscale.worker.ts', import.meta.url), {
    type: 'module',
  }) as unknown as DownscalePort;
}

/** The page's downscaler; its worker starts on first use. */
export const downscaleImage: ImageDownscaler = createImageDownscaler({
  workersUsable: () => typeof Worker === 'function' && typeof OffscreenCanvas !== 'undefined',
  startWorker: startDownscaleWorker,
  onPage: downscaleOnPage,
});
