/** Scripted answers to the action-approval queue and a tool context for the desktop-automation tool. */
import { ComputerMemory } from '../src/agent/computer/state';
import {
  ActionApprovals,
  type ActionApprovalRequest,
  type ApprovalScope,
} from '../src/agent/approvals/actionApprovals';
import type { AgentServices, ToolContext } from '../src/agent/tools/context';
import { BrowserMemory } from '../src/agent/browser/recipes';
import { activeComputerSwitch, remoteComputer, type ActiveComputerPort } from '../src/core/computer/activeComputer';

/** Another computer this page controls, over a relay link nothing is sent on. */
export function controlledComputer(): ActiveComputerPort {
  return activeComputerSwitch(
    remoteComputer(
      { id: 'desk', name: 'Desk' },
      {
        ready: () => true,
        wait: async () => undefined,
        supports: () => false,
        pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
      },
    ),
  );
}

/** false declines; true is the confirm button ("once"); a scope answers with that scope. */
export type ScriptedAnswer = boolean | ApprovalScope;

export class ScriptedApprovals {
  readonly asked: ActionApprovalRequest[] = [];
  /** Answers taken in order; when empty, `byKind`, then `fallback` answer. */
  readonly answers: ScriptedAnswer[] = [];
  byKind: Record<string, ScriptedAnswer> = {};
  fallback: ScriptedAnswer = true;
  readonly actions: ActionApprovals;
  private seen = new Set<string>();

  constructor() {
    const always: string[] = [];
    this.actions = new ActionApprovals({
      modeOf: async () => 'ask',
      alwaysStore: { load: () => [...always], save: (kinds) => always.splice(0, always.length, ...kinds) },
    });
    this.actions.queue.subscribe(() => {
      const entry = this.actions.queue.snapshot();
      if (!entry || this.seen.has(entry.id)) return;
      this.seen.add(entry.id);
      this.asked.push(entry.payload);
      const answer = this.answers.length ? this.answers.shift()! : (this.byKind[entry.payload.kind] ?? this.fallback);
      queueMicrotask(() => {
        if (answer === false) this.actions.reject();
        else void this.actions.approve(answer === true ? 'once' : answer);
      });
    });
  }

  kinds(): string[] {
    return this.asked.map((request) => request.kind);
  }
}

export function computerContext(
  approvals: ScriptedApprovals,
  over: Partial<ToolContext> = {},
  released: string[] = [],
  browserMemory: BrowserMemory = new BrowserMemory(memoryRecipes()),
  computerMemory: ComputerMemory = new ComputerMemory(),
): ToolContext {
  const services = {
    computer: activeComputerSwitch(),
    approvals: { actions: approvals.actions },
    releaseGuiSession: (id: string) => released.push(id),
    browserMemory,
    computerMemory,
  } as unknown as AgentServices;
  return {
    services,
    model: 'test-model',
    sessionId: 'chat-1',
    turnId: 'turn-1',
    toolId: 'call-1',
    availableTools: ['computer_use'],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
    ...over,
  };
}

/** Saved browser recipes kept in memory. */
function memoryRecipes(): { read(): Promise<unknown>; write(store: unknown): Promise<void> } {
  let saved: unknown = {};
  return {
    read: async () => structuredClone(saved),
    write: async (store) => {
      saved = structuredClone(store);
    },
  };
}
