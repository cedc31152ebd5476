/** The chip of a message that named an MCP server, with a card that follows the server's preferences. */
import { useNavigate } from '@tanstack/react-router';
import { Plug } from 'lucide-react';
import { useState, useSyncExternalStore } from 'react';
import { getMcpPrefs, loadMcpPrefs, subscribeMcpPrefs } from '../../agent/mcp/mcpPrefs';
import { useT } from '../ui/useT';

export function McpInvocationCard({ name }: { name: string }) {
  const { t } = useT();
  const prefs = useSyncExternalStore(subscribeMcpPrefs, getMcpPrefs, getMcpPrefs);
  const key = prefs.disabled.includes(name) ? 'off' : prefs.manual.includes(name) ? 'manual' : 'auto';
  return (
    <span className="block text-xs text-[var(--qv-muted)]" data-testid="mcp-invocation-card" data-state={key}>
      {t(`mcp:chip.card.${key}`)}
    </span>
  );
}

export function McpInvocationChip({ name }: { name: string }) {
  const { t } = useT();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const label = t('mcp:chip.named', { name });
  return (
    <span
      className="relative mb-1 inline-block"
      onMouseEnter={() => {
        void loadMcpPrefs();
        setOpen(true);
      }}
      onMouseLeave={() => setOpen(false)}
    >
      <button
        type="button"
        className="qv-chip inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs"
        data-testid="invocation-chip"
        data-kind="mcp"
        title={label}
        aria-label={label}
        onFocus={() => {
          void loadMcpPrefs();
          setOpen(true);
        }}
        onBlur={() => setOpen(false)}
        onClick={() => void navigate({ to: '/mcp', search: { server: name } as never })}
      >
        <Plug className="size-3" aria-hidden />
        {name}
      </button>
      {open && (
        <span
          role="tooltip"
          className="absolute top-full right-0 z-20 mt-1 w-64 rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-2 text-left shadow-lg"
        >
          <span className="mb-1 block text-sm font-medium">{label}</span>
          <McpInvocationCard name={name} />
        </span>
      )}
    </span>
  );
}
