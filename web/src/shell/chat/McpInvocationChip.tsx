/** The chip of a message that named an MCP server, with a card that follows the server's preferences. */
import { useNavigate } from '@tanstack/react-router';
import { Plug } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { copyText } from '../ui/copyText';
import { useT } from '../ui/useT';

const OPEN_DELAY_MS = 300;
const CLOSE_DELAY_MS = 150;

export function McpInvocationCard({ name, onDone = () => undefined }: { name: string; onDone?: () => void }) {
  const { t } = useT();
  const navigate = useNavigate();
  const store = useActiveComputer().mcp.prefs;
  const prefs = useSyncExternalStore(store.subscribe, store.get, store.get);
  const off = prefs.disabled.includes(name);
  const manual = prefs.manual.includes(name);
  const key = off ? 'off' : manual ? 'manual' : 'auto';
  const act = (run: () => void) => () => {
    run();
    onDone();
  };
  return (
    <span className="block text-left" data-testid="invocation-card" data-kind="mcp">
      <span className="mb-1 block font-mono text-sm font-medium">{name}</span>
      <span className="block text-xs text-[var(--qv-muted)]" data-testid="invocation-card-parts">
        {t('mcp:chip.card.server')} ·{' '}
        <span className={off ? 'text-amber-600' : 'text-emerald-600'}>
          {off ? t('mcp:chip.card.disabled') : t('mcp:chip.card.enabled')}
        </span>{' '}
        · {manual ? t('mcp:chip.card.manualOnly') : t('mcp:chip.card.joins')}
      </span>
      <span className="mt-1 block text-xs text-[var(--qv-muted)]" data-testid="mcp-invocation-card" data-state={key}>
        {t(`mcp:chip.card.${key}`)}
      </span>
      <span className="mt-2 flex flex-wrap gap-1">
        <button
          type="button"
          className="qv-btn qv-btn-ghost text-xs"
          data-testid="invocation-card-view"
          onClick={act(() => void navigate({ to: '/mcp', search: { server: name } as never }))}
        >
          {t('mcp:chip.card.view')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-ghost text-xs"
          data-testid="invocation-card-copy"
          onClick={act(() => void copyText(name))}
        >
          {t('mcp:chip.card.copyName')}
        </button>
      </span>
    </span>
  );
}

export function McpInvocationChip({ name }: { name: string }) {
  const { t } = useT();
  const navigate = useNavigate();
  const { prefs } = useActiveComputer().mcp;
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const later = (next: boolean) => {
    if (next) void prefs.load();
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(next), next ? OPEN_DELAY_MS : CLOSE_DELAY_MS);
  };
  const label = t('mcp:chip.named', { name });
  return (
    <span className="relative mb-1 inline-block" onMouseEnter={() => later(true)} onMouseLeave={() => later(false)}>
      <button
        type="button"
        className="qv-chip inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs"
        data-testid="invocation-chip"
        data-kind="mcp"
        title={label}
        aria-label={label}
        onFocus={() => later(true)}
        onBlur={() => later(false)}
        onClick={() => void navigate({ to: '/mcp', search: { server: name } as never })}
      >
        <Plug className="size-3" aria-hidden />
        {name}
      </button>
      {open && (
        <span
          role="tooltip"
          className="absolute right-0 bottom-full z-20 mb-1 w-[18rem] rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-2 shadow-lg"
        >
          <McpInvocationCard name={name} onDone={() => setOpen(false)} />
        </span>
      )}
    </span>
  );
}
