import { invoke, invokeBytes } from '../invoke';

export function writeClipboardText(text: string): Promise<void> {
  return invoke('plugin:clipboard|write_text', { text });
}

/** Puts a PNG image on the clipboard; the bytes travel as the raw payload. */
export function writeClipboardImage(png: Uint8Array): Promise<void> {
  return invokeBytes('plugin:clipboard|write_image', png);
}
