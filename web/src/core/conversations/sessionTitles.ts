/** Titles of local sessions, made from what the user typed. */
import { t } from '../i18n/i18n';
import { parseComposerPrefix } from './composerPrefixes';
import { referenceBaseName, referenceLabel, splitFileReferences } from './fileReferences';

export const MAX_TITLE_LENGTH = 40;
const IMAGE_EXTENSIONS = new Set([
  'png',
  'jpg',
  'jpeg',
  'gif',
  'webp',
  'bmp',
  'heic',
  'heif',
  'avif',
  'svg',
  'tif',
  'tiff',
]);

export function normalizeTitle(raw: string): string {
  const title = raw.replace(/\s+/gu, ' ').trim().slice(0, MAX_TITLE_LENGTH);
  return title || t('system:localConversations.defaultTitle', { defaultValue: 'Local conversation' });
}

/** The shown name of an uploaded or pasted file, or null when it is neither. */
function attachmentName(fileName: string): { name: string | null } | null {
  const uploaded = /^att-\d{14}-(.+)$/.exec(fileName);
  if (uploaded) {
    // Stored names carry a short uniqueness suffix before the extension: "photo-x7.png".
    const original = /^(.+)-[a-z0-9]{1,4}(\.[^.]+)$/.exec(uploaded[1]!);
    return { name: original ? `${original[1]}${original[2]}` : null };
  }
  const pasted = /^paste-\d{14}-(.+)$/.exec(fileName);
  return pasted ? { name: pasted[1]! } : null;
}

function placeholderFor(fileName: string): string {
  const extension = /\.([^.]+)$/.exec(fileName)?.[1]?.toLowerCase() ?? '';
  return IMAGE_EXTENSIONS.has(extension)
    ? t('system:localConversations.titleImage', { defaultValue: 'Image' })
    : t('system:localConversations.titleAttachment', { defaultValue: 'Attachment' });
}

/** The title of a conversation whose first sent message is `text`. */
export function titleFromMessage(text: string): string {
  let source = text;
  const prefix = parseComposerPrefix(text);
  if (prefix) source = prefix.rest.trim() ? prefix.rest : prefix.title;
  const parts = splitFileReferences(source);
  if (!parts.some((part) => part.kind === 'ref')) return normalizeTitle(source);
  const attachments: string[] = [];
  let body = '';
  for (const part of parts) {
    if (part.kind === 'text') {
      body += part.text;
      continue;
    }
    const fileName = referenceBaseName(part.path);
    const attachment = attachmentName(fileName);
    if (attachment) attachments.push(attachment.name ?? placeholderFor(fileName));
    else body += referenceLabel(part);
  }
  return normalizeTitle(body.trim() ? body : attachments.join(' '));
}
