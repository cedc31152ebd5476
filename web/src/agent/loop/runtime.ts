/** What a run needs besides the tool services: the model road, tokens, queues and clocks. */
import type { ModelRequest, ModelResponse, RetryOptions } from '../../model';
import type { AgentWorkspace } from '../turn/workspace';
import type { ToolGroupState, PlatformFacts } from '../tools/registry';
import type { RuleReader } from '../prompt/projectRules';
import type { InstalledSkill } from '../prompt/systemPrompt';
import type { InterjectionQueue } from './interjections';
import type { SubagentRegistry } from './subagentRegistry';

export interface AgentRuntime {
  send(request: ModelRequest, options: RetryOptions): Promise<ModelResponse>;
  /** The model group's device token; `refresh` after the upstream answered 401. */
  deviceToken(groupCode: string | undefined, refresh: boolean): Promise<string>;
  interjections: InterjectionQueue;
  toolGroups: ToolGroupState;
  platform?: PlatformFacts;
  machineText?(workspace: AgentWorkspace | null): Promise<string>;
  ruleReader?: RuleReader;
  /** Installed and project skills for the prompt; none until the skills work provides them. */
  loadInstalledSkills?(workspace: AgentWorkspace | null): Promise<InstalledSkill[]>;
  /** Abortable wait between empty-reply attempts. */
  delay(ms: number, signal?: AbortSignal): Promise<void>;
  /** The page's subagents; the module's registry when not given. */
  subagents?: SubagentRegistry;
  /** How long an effectful tool may run on after a stop. */
  lateStopGraceMs?: number;
}

export function abortableDelay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done, { once: true });
  });
}
