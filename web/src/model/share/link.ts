/**
 * Share links: the service's public address of a share, the app's own `quorvik://share/<id>` form,
 * the invite address that brings a friend to the share after signing up, and the text that goes
 * with a shared link.
 */
import { t } from '../../core/i18n/i18n';
import { currentEnvironment } from '../service/environment';

const SHARE_ID = /^[2-9a-zA-Z]{6,16}$/;

export function isShareId(text: string): boolean {
  return typeof text === 'string' && text !== '' && SHARE_ID.test(text);
}

function serviceSite(site?: string): string {
  return (site ?? currentEnvironment().site).replace(/\/+$/, '');
}

export function shareUrl(shareId: string, site?: string): string {
  return `${serviceSite(site)}/s/${encodeURIComponent(shareId)}`;
}

export function inviteUrl(inviteCode: string, shareId?: string, site?: string): string {
  const base = `${serviceSite(site)}/register/${encodeURIComponent(inviteCode)}`;
  if (!shareId) return base;
  return `${base}?share=${encodeURIComponent(shareId)}&redirect=${encodeURIComponent(`/s/${shareId}`)}`;
}

export interface ShareLinkTextInput {
  title: string;
  shareId: string;
  inviteCode?: string;
  site?: string;
}

export function shareLinkText({ title, shareId, inviteCode, site }: ShareLinkTextInput): string {
  const text = t('share:dialog.linkText', {
    title,
    url: shareUrl(shareId, site),
    interpolation: { escapeValue: false },
  });
  if (!inviteCode) return text;
  const invite = t('share:dialog.inviteLine', {
    url: inviteUrl(inviteCode, shareId, site),
    interpolation: { escapeValue: false },
  });
  return `${text}\n${invite}`;
}

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** The share id a pasted or scanned link names, or null. */
export function parseShareLink(text: string): string | null {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol === 'quorvik:') {
    if (url.hostname !== 'share') return null;
    const id = decoded(url.pathname.replace(/^\/+|\/+$/g, ''));
    return id !== null && isShareId(id) ? id : null;
  }
  if (url.protocol === 'http:' || url.protocol === 'https:') {
    const match = /^\/s\/([^/]+)\/?$/.exec(url.pathname);
    if (!match) return null;
    const id = decoded(match[1]!);
    return id !== null && isShareId(id) ? id : null;
  }
  return null;
}

export const VIEWER_ID_KEY = 'quorvik.share.vid';
const VIEWER_ID = /^[A-Za-z0-9_-]{8,40}$/;

/** This device's anonymous viewer id for share statistics; "" when it cannot be kept. */
export function shareViewerId(storage: Pick<Storage, 'getItem' | 'setItem'> | null = defaultStorage()): string {
  try {
    if (!storage) return '';
    const stored = storage.getItem(VIEWER_ID_KEY);
    if (stored && VIEWER_ID.test(stored)) return stored;
    const bytes = new Uint8Array(12);
    crypto.getRandomValues(bytes);
    const id = `qv_${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
    storage.setItem(VIEWER_ID_KEY, id);
    return id;
  } catch {
    return '';
  }
}

function defaultStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
