/** New size for a longer side capped at maxEdge (2048 by default); each side at least 1. */
export function downscaleSize(width: number, height: number, maxEdge = 2048): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= maxEdge) return { width, height };
  const scale = maxEdge / longer;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface DownscaleRequest {
  id: number;
  blob: Blob;
  maxEdge?: number;
  quality?: number;
}

export type DownscaleAnswer =
  { id: number; ok: true; blob: Blob; width: number; height: number } | { id: number; ok: false; error: string };

/** Decodes, scales onto white (transparency becomes white) and encodes as JPEG. */
export async function downscale(request: DownscaleRequest): Promise<DownscaleAnswer> {
  let bitmap: ImageBitmap | null = null;
  try {
    bitmap = await createImageBitmap(request.blob);
    const size = downscaleSize(bitmap.width, bitmap.height, request.maxEdge ?? 2048);
    const canvas = new OffscreenCanvas(size.width, size.height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(bitmap, 0, 0, size.width, size.height);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: request.quality ?? 0.85 });
    return { id: request.id, ok: true, blob, width: size.width, height: size.height };
  } catch (error) {
    return { id: request.id, ok: false, error: error instanceof Error ? error.message : String(error) };
  } finally {
    bitmap?.close();
  }
}

/**
 * The same on a canvas of the page, for web views without workers or off-screen canvases: decoded
 * with `createImageBitmap` where there is one, else through an image element.
 */
export async function downscaleOnPage(request: DownscaleRequest): Promise<DownscaleAnswer> {
  let bitmap: ImageBitmap | null = null;
  let url: string | undefined;
  try {
    let source: CanvasImageSource;
    let width: number;
    let height: number;
    if (typeof createImageBitmap === 'function') {
      bitmap = await createImageBitmap(request.blob);
      source = bitmap;
      ({ width, height } = bitmap);
    } else {
      url = URL.createObjectURL(request.blob);
      const image = new Image();
      image.src = url;
      await image.decode();
      source = image;
      width = image.naturalWidth;
      height = image.naturalHeight;
    }
    const size = downscaleSize(width, height, request.maxEdge ?? 2048);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(source, 0, 0, size.width, size.height);
    const blob = await new Promise<Blob | null>((resolve) =>
      canvas.toBlob(resolve, 'image/jpeg', request.quality ?? 0.85),
    );
    if (!blob) throw new Error('JPEG encoding failed');
    return { id: request.id, ok: true, blob, width: size.width, height: size.height };
  } catch (error) {
    return { id: request.id, ok: false, error: error instanceof Error ? error.message : String(error) };
  } finally {
    bitmap?.close();
    if (url) URL.revokeObjectURL(url);
  }
}
