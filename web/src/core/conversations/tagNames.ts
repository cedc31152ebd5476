/** Tag names and their slugs; two names with the same slug are the same tag. */
import { t } from '../i18n/i18n';

export const MAX_TAG_NAME_LENGTH = 20;

export function tagSlug(name: string): string {
  return name.trim().toLocaleLowerCase().replace(/\s+/gu, ' ');
}

/** White-space runs collapsed, trimmed, at most 20 characters; may be empty. */
export function normalizeTagName(name: string): string {
  return name.replace(/\s+/gu, ' ').trim().slice(0, MAX_TAG_NAME_LENGTH);
}

export function defaultTagName(): string {
  return t('system:localConversations.defaultTagName', { defaultValue: 'New tag' });
}

const ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';

export function randomId(): string {
  const values = new Uint32Array(16);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(values);
  else for (let i = 0; i < values.length; i++) values[i] = Math.floor(Math.random() * 2 ** 32);
  return Array.from(values, (v) => ID_ALPHABET[v % 36]).join('');
}
