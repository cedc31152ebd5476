/**
 * The agent layer's side of the composition root: the services it is handed once at start and
 * where each one goes. Only `boot` calls this.
 */
import { requireParts, type PartNames } from '../core/boot/requireParts';
import { installRunShutdown } from './run/runManager';
import type { LocalAgentBinding } from './run/turnEngineContract';
import { setLocalAgentBinding } from './run/turnEngineLocal';

export interface AgentParts {
  /** This device's agent: the services and runtime local turns run with, built on first use. */
  localAgent: () => Promise<LocalAgentBinding>;
  /** What a quit writes once the runs are cancelled (the chat store's last checkpoints). */
  flushOnQuit: () => Promise<unknown>;
}

const AGENT_PARTS: PartNames<AgentParts> = {
  localAgent: true,
  flushOnQuit: true,
};

export function wireAgent(parts: AgentParts): void {
  const { localAgent, flushOnQuit } = requireParts('agent', parts, AGENT_PARTS);
  setLocalAgentBinding(localAgent);
  installRunShutdown({ flush: flushOnQuit });
}
