/**
 * Handing a poster to chat and social apps on this desktop: the poster goes to the clipboard,
 * then WeChat is opened through its URI scheme, QQ is a paste target only, and Weibo, X and
 * Telegram open their web share pages. There is no system share sheet here, so "more" is offered
 * only where the page can share files (a phone or tablet browser).
 */
import { t } from '../../core/i18n/i18n';

export type ShareTarget = 'wechat' | 'qq' | 'weibo' | 'x' | 'telegram' | 'more';

export const SHARE_TARGETS: readonly ShareTarget[] = ['wechat', 'qq', 'weibo', 'x', 'telegram', 'more'];

export type TargetOutcome =
  | { kind: 'paste'; launched: boolean }
  | { kind: 'web'; imageCopied: boolean }
  | { kind: 'notInstalled' }
  | { kind: 'unsupported' }
  | { kind: 'sent' }
  | { kind: 'cancelled' }
  | { kind: 'error'; message: string };

export interface TargetDeps {
  /** Phones and tablets: web pages where a target has one, else the share sheet. */
  mobile: boolean;
  copyImage(png: Blob): Promise<boolean>;
  /** Opens an address with the desktop's handler; a failure counts as not opened. */
  openExternal(url: string): Promise<void>;
  shareSheet(png: Blob, fileName: string, text: string): Promise<true | false | 'cancelled'>;
}

export interface TargetRequest {
  target: ShareTarget;
  png: Blob;
  fileName: string;
  /** The share address. */
  url: string;
  /** "{{title}} (shared from Quorvik)": the web intents' text. */
  caption: string;
  /** The link text with the address: what a share sheet sends along. */
  linkText: string;
}

/** The web share page of a target, or null for the paste targets. */
export function webIntentUrl(target: ShareTarget, url: string, caption: string): string | null {
  const u = encodeURIComponent(url);
  const c = encodeURIComponent(caption);
  switch (target) {
    case 'weibo':
      return `https://service.weibo.com/share/share.php?url=${u}&title=${c}`;
    case 'x':
      return `https://x.com/intent/tweet?url=${u}&text=${c}`;
    case 'telegram':
      return `https://t.me/share/url?url=${u}&text=${c}`;
    default:
      return null;
  }
}

async function opened(deps: TargetDeps, url: string): Promise<boolean> {
  try {
    await deps.openExternal(url);
    return true;
  } catch {
    return false;
  }
}

async function copied(deps: TargetDeps, png: Blob): Promise<boolean> {
  try {
    return await deps.copyImage(png);
  } catch {
    return false;
  }
}

export async function shareToTarget(request: TargetRequest, deps: TargetDeps): Promise<TargetOutcome> {
  const { target, png, fileName, url, caption } = request;
  const message = target === 'wechat' || target === 'qq' ? '' : request.linkText;
  const intent = webIntentUrl(target, url, caption);
  try {
    if (deps.mobile || target === 'more') {
      if (intent) return (await opened(deps, intent)) ? { kind: 'web', imageCopied: false } : { kind: 'unsupported' };
      const answer = await deps.shareSheet(png, fileName, message);
      return answer === true
        ? { kind: 'sent' }
        : answer === 'cancelled'
          ? { kind: 'cancelled' }
          : { kind: 'unsupported' };
    }
    const imageCopied = await copied(deps, png);
    if (!intent) {
      if (!imageCopied) return { kind: 'unsupported' };
      // QQ has no way in on Linux; WeChat may have a handler for its scheme.
      const launched = target === 'wechat' ? await opened(deps, 'weixin://') : false;
      return { kind: 'paste', launched };
    }
    return (await opened(deps, intent)) ? { kind: 'web', imageCopied } : { kind: 'unsupported' };
  } catch (error) {
    return { kind: 'error', message: error instanceof Error ? error.message : String(error) };
  }
}

export function targetName(target: ShareTarget): string {
  return t(`share:target.${target}`);
}

/** The paste shortcut named in the toasts. */
export function pasteKeys(os: string): string {
  return os === 'macos' ? '⌘V' : 'Ctrl+V';
}
