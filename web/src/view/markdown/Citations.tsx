/** Citation markers, source favicons and the chips of a message's sources. */
import { Globe } from 'lucide-react';
import { HoverCard } from 'radix-ui';
import { useState } from 'react';
import type { WebSource } from '../../agent/turn';
import { openUrl } from '../../core/shell';
import { useViewT } from '../i18n';
import { useMarkdownEnv } from './MarkdownContext';

export function sourceHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}

/** Opens only http and https addresses, in the system browser. */
export function openExternal(url: string): void {
  if (!/^https?:\/\//i.test(url)) return;
  void openUrl(url).catch(() => {
    if (typeof window !== 'undefined') window.open(url, '_blank', 'noopener');
  });
}

export function SourceFavicon({ url, size = 14 }: { url: string; size?: number }) {
  const [failed, setFailed] = useState(false);
  const host = sourceHost(url);
  if (!host || failed) return <Globe size={size} aria-hidden className="qv-favicon" />;
  return (
    <img
      className="qv-favicon"
      src={`https://icons.duckduckgo.com/ip3/${encodeURIComponent(host)}.ico`}
      width={size}
      height={size}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}

function SourceCard({ source }: { source: WebSource }) {
  return (
    <button type="button" className="qv-source-card" onClick={() => openExternal(source.url)}>
      <span className="qv-source-host">
        <SourceFavicon url={source.url} size={16} /> {sourceHost(source.url)}
      </span>
      <span className="qv-clamp-2 qv-source-title">{source.title}</span>
      {source.snippet ? <span className="qv-clamp-3 qv-muted">{source.snippet}</span> : null}
    </button>
  );
}

export function CitationMarker({ index }: { index: number }) {
  const { sources } = useMarkdownEnv();
  const source = sources?.find((s) => s.index === index);
  const marker = (
    <sup className="qv-citation" data-testid="citation-marker" data-index={index}>
      <button type="button" onClick={() => source && openExternal(source.url)}>
        {index}
      </button>
    </sup>
  );
  if (!source) return marker;
  return (
    <HoverCard.Root openDelay={400} closeDelay={120}>
      <HoverCard.Trigger asChild>{marker}</HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content side="top" className="qv-card" style={{ width: '20rem' }} data-testid="citation-card">
          <SourceCard source={source} />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}

export function SourceChips({ sources, className }: { sources: WebSource[]; className?: string }) {
  const t = useViewT();
  const [all, setAll] = useState(false);
  if (!sources.length) return null;
  const rest = sources.length - 5;
  return (
    <div className={`qv-source-chips ${className ?? ''}`} data-testid="source-chips">
      {sources.slice(0, 5).map((source) => (
        <button
          key={source.index}
          type="button"
          className="qv-chip"
          style={{ maxWidth: '7rem' }}
          onClick={() => openExternal(source.url)}
        >
          <SourceFavicon url={source.url} /> <span className="truncate">{sourceHost(source.url)}</span>
        </button>
      ))}
      {rest > 0 ? (
        <button type="button" className="qv-chip" onClick={() => setAll(!all)} data-testid="source-chips-more">
          {t('sources.more', { count: rest })}
        </button>
      ) : null}
      {all ? (
        <div
          className="qv-sheet"
          role="dialog"
          aria-label={t('sources.all', { count: sources.length })}
          data-testid="all-sources"
        >
          <h3>{t('sources.all', { count: sources.length })}</h3>
          {sources.map((source) => (
            <div key={source.index} className="qv-source-row">
              <span>{source.index}</span>
              <SourceCard source={source} />
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
