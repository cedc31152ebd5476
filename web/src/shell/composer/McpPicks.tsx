/** MCP servers offered as composer picks: naming one puts it into this conversation. */
import { Plug, Plus } from 'lucide-react';
import { useEffect, useState } from 'react';
import { loadMcpCatalog, type McpServerInfo } from '../../agent/mcp/mcpClient';
import type { McpPrefsStore } from '../../core/computer/computerMcp';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { rootPaths } from '../../core/workspace/workspaces';
import { useShellServices } from '../useShellServices';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';

/**
 * The active computer's configured servers, read without starting any; manual-only ones included,
 * turned-off ones not.
 */
export function useMcpPickServers(): McpServerInfo[] {
  const { workspaces } = useShellServices();
  const computer = useActiveComputer();
  const { mcp } = computer;
  const [servers, setServers] = useState<McpServerInfo[]>([]);
  useEffect(() => {
    if (!mcp.runsServers()) return;
    let live = true;
    const doc = workspaces.doc();
    const current = doc.workspaces.find((w) => w.id === doc.currentId);
    const roots = current ? rootPaths(current) : [];
    void Promise.all([
      mcp.prefs.load(),
      loadMcpCatalog(computer, { ...(roots[0] ? { workspace: roots[0] } : {}), workspaceRoots: roots, connect: false }),
    ]).then(([, catalog]) => {
      if (live) setServers(catalog.servers.filter((s) => s.state !== 'disabled' && s.state !== 'unsupported'));
    });
    return () => {
      live = false;
    };
  }, [workspaces, computer, mcp]);

  return servers;
}

export function mcpPickEntries(
  prefs: McpPrefsStore,
  servers: McpServerInfo[],
  onPick: (server: string) => void,
  manualLabel: string,
): MenuEntry[] {
  return servers.map((server) => ({
    label: prefs.isManualOnly(server.name) ? `${server.name} (${manualLabel})` : server.name,
    testId: `composer-pick-mcp-${server.name}`,
    onSelect: () => onPick(server.name),
  }));
}

/** The composer's "skills" slot: a menu of the MCP servers. */
export function McpPicks({ onPick }: { onPick: (server: string) => void }) {
  const { t } = useT();
  const servers = useMcpPickServers();
  const { prefs } = useActiveComputer().mcp;
  if (!servers.length) return null;
  return (
    <Menu
      label={t('mcp:picks.heading')}
      testId="composer-mcp-picks"
      align="start"
      trigger={<Plug className="size-4" aria-hidden />}
      entries={[
        { kind: 'label', label: t('mcp:picks.heading') },
        ...mcpPickEntries(prefs, servers, onPick, t('mcp:picks.manual')),
      ]}
    />
  );
}

/**
 * The codex composer's "plus" slot: one button whose menu attaches files and,
 * when servers are configured or skills are installed, names one for the message.
 */
export function PlusMenu({
  onAttach,
  attachDisabled,
  onPick,
  skillEntries = [],
}: {
  onAttach: () => void;
  attachDisabled: boolean;
  onPick: (server: string) => void;
  /** Skills to name, listed after the servers. */
  skillEntries?: MenuEntry[];
}) {
  const { t } = useT();
  const servers = useMcpPickServers();
  const { prefs } = useActiveComputer().mcp;
  const entries: MenuEntry[] = [
    { label: t('shell:composer.attach'), testId: 'composer-attach', onSelect: onAttach, disabled: attachDisabled },
  ];
  if (servers.length) {
    entries.push(
      { kind: 'separator' },
      { kind: 'label', label: t('mcp:picks.heading') },
      ...mcpPickEntries(prefs, servers, onPick, t('mcp:picks.manual')),
    );
  }
  if (skillEntries.length) {
    entries.push({ kind: 'separator' }, { kind: 'label', label: t('skills:chip.picks') }, ...skillEntries);
  }
  return (
    <Menu
      label={t('common:action.add')}
      testId="composer-plus"
      align="start"
      trigger={<Plus className="size-4" aria-hidden />}
      entries={entries}
    />
  );
}
