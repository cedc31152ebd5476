/**
 * The agent layer's side of the composition root: the services it is handed once at start and
 * where each one goes. Only `boot` calls this.
 */
import { requireParts, type PartNames } from '../core/boot/requireParts';
import { installHookRuntime, type HookRuntime } from './hooks/hookRuntime';
import { installRunShutdown } from './run/runManager';
import type { LocalAgentBinding } from './run/turnEngineContract';
import { setLocalAgentBinding } from './run/turnEngineLocal';

export interface AgentParts {
  /** This device's agent: the services and runtime local turns run with, built on first use. */
  localAgent: () => Promise<LocalAgentBinding>;
  /** The page's hook engine and trust record, for callers outside a turn (pages, tools, notices). */
  hooks: HookRuntime;
  /** What a quit writes once the runs are cancelled (the chat store's last checkpoints). */
  flushOnQuit: () => Promise<unknown>;
}

const AGENT_PARTS: PartNames<AgentParts> = {
  localAgent: true,
  hooks: true,
  flushOnQuit: true,
};

export function wireAgent(parts: AgentParts): void {
  const { localAgent, hooks, flushOnQuit } = requireParts('agent', parts, AGENT_PARTS);
  setLocalAgentBinding(localAgent);
  installHookRuntime(hooks);
  installRunShutdown({ flush: flushOnQuit });
}
