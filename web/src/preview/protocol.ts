// The messages between a preview frame and the page that hosts it.

/** Every message carries this marker; anything without it is not ours. */
export const PREVIEW_MARKER = 1;

export interface PreviewTheme {
  dark: boolean;
  vars: Record<string, string>;
  text?: Record<string, string>;
}

export type PreviewMessage = { type: string; __qv: 1 } & Record<string, unknown>;

export function isPreviewMessage(data: unknown): data is PreviewMessage {
  return (
    typeof data === 'object' &&
    data !== null &&
    (data as { __qv?: unknown }).__qv === PREVIEW_MARKER &&
    typeof (data as { type?: unknown }).type === 'string'
  );
}

/** Longest error text a frame reports, and how many errors one frame reports at most. */
export const PREVIEW_ERROR_MAX_CHARS = 2000;
export const PREVIEW_ERRORS_PER_FRAME = 50;
