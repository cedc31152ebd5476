import { hasNativeHost } from '../host/nativeHost';
import { setWebviewZoom } from '../shell/plugins/window';

export const ZOOM_LEVELS = [0.8, 0.9, 1, 1.1, 1.25, 1.5] as const;

export function normalizeZoom(value: unknown): number {
  return (ZOOM_LEVELS as readonly unknown[]).includes(value) ? (value as number) : 1;
}

export function stepZoom(zoom: unknown, step: number): number {
  const index = ZOOM_LEVELS.indexOf(normalizeZoom(zoom) as (typeof ZOOM_LEVELS)[number]);
  const next = Math.min(ZOOM_LEVELS.length - 1, Math.max(0, index + step));
  return ZOOM_LEVELS[next]!;
}

export function zoomPercentLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

export function supportsWebviewZoom(family: string): boolean {
  return family !== 'mobile';
}

export async function applyWebviewZoom(zoom: unknown, family: string): Promise<void> {
  if (!hasNativeHost() || !supportsWebviewZoom(family)) return;
  try {
    await setWebviewZoom(normalizeZoom(zoom));
  } catch (error) {
    console.warn('[zoom] setZoom 失败，界面缩放不会生效：', error);
  }
}

const VIEWPORT_BASE = 'width=device-width, initial-scale=1.0, viewport-fit=cover';

export function viewportRule(pinchAllowed: boolean, family: string): string {
  return pinchAllowed || family !== 'mobile' ? VIEWPORT_BASE : `${VIEWPORT_BASE}, maximum-scale=1.0, user-scalable=no`;
}

export function applyViewport(pinchAllowed: boolean, family: string): void {
  if (typeof document === 'undefined') return;
  const meta = document.querySelector('meta[name="viewport"]');
  if (!meta) return;
  const rule = viewportRule(pinchAllowed, family);
  if (meta.getAttribute('content') !== rule) meta.setAttribute('content', rule);
}
