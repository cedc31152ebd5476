import type { ChatMessage, JsonObject, MessageImage } from './types';

/** The image adapters of the four wire formats. */

export interface DataUrl {
  mediaType: string;
  data: string;
}

const DATA_URL = /^data:([^;,]+);base64,([\s\S]*)$/;
const HTTP_URL = /^https?:\/\//i;
const CLAUDE_INLINE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp']);

export function parseDataUrl(text: string): DataUrl | undefined {
  const match = DATA_URL.exec(text.trim());
  return match ? { mediaType: match[1] as string, data: match[2] as string } : undefined;
}

export function toChatImageParts(images: MessageImage[]): JsonObject[] {
  return images.map((image) => ({
    type: 'image_url',
    image_url: image.detail ? { url: image.url, detail: image.detail } : { url: image.url },
  }));
}

export function toResponsesImageParts(images: MessageImage[]): JsonObject[] {
  return images.map((image) =>
    image.detail
      ? { type: 'input_image', image_url: image.url, detail: image.detail }
      : { type: 'input_image', image_url: image.url },
  );
}

export function toClaudeImageBlocks(images: MessageImage[]): JsonObject[] {
  const blocks: JsonObject[] = [];
  for (const image of images) {
    const inline = parseDataUrl(image.url);
    if (inline) {
      if (CLAUDE_INLINE_TYPES.has(inline.mediaType)) {
        blocks.push({ type: 'image', source: { type: 'base64', media_type: inline.mediaType, data: inline.data } });
      }
    } else if (HTTP_URL.test(image.url.trim())) {
      blocks.push({ type: 'image', source: { type: 'url', url: image.url } });
    }
  }
  return blocks;
}

export function imageMimeFromUrl(url: string): string {
  const match = /\.([A-Za-z0-9]+)(?=[?#]|$)/.exec(url);
  const ext = match?.[1]?.toLowerCase() ?? '';
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
  if (ext === 'webp' || ext === 'gif' || ext === 'heic') return `image/${ext}`;
  return 'image/png';
}

export function toGeminiImageParts(images: MessageImage[]): JsonObject[] {
  const parts: JsonObject[] = [];
  for (const image of images) {
    const inline = parseDataUrl(image.url);
    if (inline) parts.push({ inlineData: { mimeType: inline.mediaType, data: inline.data } });
    else if (HTTP_URL.test(image.url.trim()))
      parts.push({ fileData: { mimeType: imageMimeFromUrl(image.url), fileUri: image.url } });
  }
  return parts;
}

const NO_VISION_SUFFIX = ' (the current model does not support images)';

/** Replaces images by their alt texts for models that take no images. */
export function stripImages(messages: ChatMessage[]): ChatMessage[] {
  if (!messages.some((m) => m.images && m.images.length > 0)) return messages;
  return messages.map((message) => {
    if (!message.images || message.images.length === 0) return message;
    const { images, ...rest } = message;
    const text = message.content ?? '';
    const alts = images.map((image) => image.alt || '[image omitted]').join(' ');
    return { ...rest, content: `${text}${text ? '\n' : ''}${alts}${NO_VISION_SUFFIX}` };
  });
}
