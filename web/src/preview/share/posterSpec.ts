// The poster's content: what the share dialog draws on its canvas beside the QR code.
import { t } from '../../core/i18n/i18n';
import { currentEnvironment } from '../../model/service/environment';
import type { PosterBody, SharedMessage, ShareKind, ShareSource } from './shareSources';

export interface TranscriptBody {
  type: 'transcript';
  model: string;
  turnsLabel: string;
  agentLabel: string;
  toolsLabel: string;
  messages: SharedMessage[];
  stats: string;
  /** The closing line: how many messages did not fit, or (none) that the last reply goes on. */
  closing(leftOff: number): string;
}

export interface PosterSpec {
  kind: ShareKind;
  kicker: string;
  title: string;
  subtitle?: string;
  author: string;
  authorLine: string;
  cta: string;
  gift?: string;
  scanHint: string;
  footnote: string;
  /** The share link, once the upload gave a share id. */
  url?: string;
  /** Shown instead of the QR code until there is a link. */
  qrPending?: string;
  body: PosterBody | TranscriptBody;
}

export interface PosterOptions {
  title?: string;
  author?: string;
  layout?: 'long';
  shareId?: string;
  hasInvite?: boolean;
  /** The service's site address; the current environment's unless given. */
  site?: string;
}

function hostOf(site: string): string {
  try {
    return new URL(site).host;
  } catch {
    return '';
  }
}

function transcriptBody(source: ShareSource): TranscriptBody {
  const payload = source.draft.payload;
  const conversation = source.body.type === 'conversation' ? source.body : undefined;
  return {
    type: 'transcript',
    model: typeof payload.model === 'string' ? payload.model : '',
    turnsLabel: conversation?.turnsLabel ?? '',
    agentLabel: t('share:poster.agentLabel'),
    toolsLabel: t('share:poster.toolsLabel'),
    // The very texts the draft uploads, masked once when the source was built.
    messages: Array.isArray(payload.messages) ? (payload.messages as SharedMessage[]) : [],
    stats: conversation?.stats ?? '',
    closing: (leftOff) =>
      leftOff > 0 ? t('share:poster.transcriptMore', { count: leftOff }) : t('share:poster.transcriptLong'),
  };
}

export function buildPosterSpec(source: ShareSource, options: PosterOptions = {}): PosterSpec {
  const site = (options.site ?? currentEnvironment().site).replace(/\/+$/, '');
  const author = options.author?.trim() || 'Quorvik';
  const long = options.layout === 'long' && source.kind === 'conversation';
  const spec: PosterSpec = {
    kind: source.kind,
    kicker: t(`share:kind.${source.kind}`),
    title: options.title?.trim() || source.draft.title,
    author,
    authorLine: t(source.kind === 'invite' ? 'share:poster.authorLineInvite' : 'share:poster.authorLine', { author }),
    cta: t(`share:poster.cta.${source.kind}`),
    scanHint: t('share:poster.scanHint'),
    footnote: t('share:poster.footnote', { host: hostOf(site) }),
    body: long ? transcriptBody(source) : source.body,
  };
  if (!long && source.draft.summary) spec.subtitle = source.draft.summary;
  if (options.hasInvite) spec.gift = t('share:poster.gift');
  if (options.shareId) spec.url = `${site}/s/${encodeURIComponent(options.shareId)}`;
  else spec.qrPending = t('share:poster.qrPending');
  return spec;
}
