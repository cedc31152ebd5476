/** The machine environment line of the system prompt, from the native machine information of the workspace. */
import type { AgentWorkspace } from '../agent/tools/context';
import { shellNotes } from '../agent/prompt/systemPrompt';
import type { MachineInfoReader } from '../core/bridge/bridge';

interface MachineFacts {
  os?: unknown;
  arch?: unknown;
  defaultShell?: unknown;
  tools?: unknown;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function formatMachineText(info: MachineFacts, workspace: AgentWorkspace | null): string {
  const os = text(info.os);
  const shell = text(info.defaultShell);
  const lines = [`OS=${os}; arch=${text(info.arch)}; shell=${shell}`];
  const roots = workspace?.roots ?? [];
  const name = workspace?.name || workspace?.id || '';
  if (roots.length > 1) {
    lines.push(`workspace=${name} (${roots.length} directories, no primary)`);
    for (const root of roots) lines.push(`- ${root.path}`);
    lines.push(
      'Multi-directory workspace: every path you pass to a file tool must be absolute and inside one of the directories above.',
    );
  } else if (roots.length === 1) {
    lines.push(`workspace=${name} (${roots[0]!.path})`);
  } else {
    lines.push('workspace=not set');
  }
  const tools = Array.isArray(info.tools) ? (info.tools as { name?: unknown; version?: unknown }[]) : [];
  const listed = tools.filter((t) => text(t?.name)).map((t) => `${text(t.name)}: ${text(t.version)}`);
  lines.push(listed.length ? `available tools=${listed.join('; ')}` : 'available tools=none detected');
  const notes = shellNotes(os, shell);
  if (notes) lines.push(notes);
  return lines.join('\n');
}

/**
 * Empty when the machine cannot be asked, so the prompt says the information is unavailable. The
 * facts the prompt takes (system, shell, tools on the path) are the machine's, not a workspace's,
 * so every workspace shares one answer.
 */
export async function machineText(machine: MachineInfoReader, workspace: AgentWorkspace | null): Promise<string> {
  try {
    return formatMachineText(await machine.get(), workspace);
  } catch {
    return '';
  }
}

/** Asks for the machine's facts ahead of the first prompt, which then need not wait for them. */
export function prefetchMachineText(machine: MachineInfoReader): void {
  machine.get().catch(() => undefined);
}
