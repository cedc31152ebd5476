import { getInternals } from '../internals';
import { invoke } from '../invoke';

function label(): string {
  return getInternals()?.label ?? 'main';
}

function windowOp<T = void>(op: string, extra: Record<string, unknown> = {}, target?: string): Promise<T> {
  return invoke<T>(`plugin:window|${op}`, { label: target ?? label(), ...extra });
}

export const closeWindow = (target?: string) => windowOp('close', {}, target);
export const minimizeWindow = () => windowOp('minimize');
export const toggleMaximizeWindow = () => windowOp('toggle_maximize');
export const isWindowMaximized = () => windowOp<boolean>('is_maximized');
export const isWindowFullscreen = () => windowOp<boolean>('is_fullscreen');
export const startWindowDragging = () => windowOp('start_dragging');

/** Zoom factor of this window's web view. */
export function setWebviewZoom(value: number): Promise<void> {
  return invoke('plugin:webview|set_zoom', { label: label(), value });
}
