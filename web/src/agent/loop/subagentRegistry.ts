/** The page's registry of subagents, which `task` calls resume and resumed turns reconcile against. */
import type { ChatMessage } from '../../model';
import type { ToolCallEntry, UsageRecord } from '../turn';

const ID_CHARS = 'abcdefghjkmnpqrstuvwxyz23456789';
const REGISTRY_LIMIT = 50;

export function newAgentId(): string {
  let out = 'sub-';
  for (let i = 0; i < 8; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

export type SubagentType = 'explore' | 'general-purpose' | 'gui';

export interface TraceItem {
  name: string;
  status: string;
  ms?: number;
  arg?: string;
  result?: string;
  step: number;
}

export interface SubagentRunResult {
  ok: boolean;
  output: string;
  steps: number;
  toolCalls: number;
  trace: TraceItem[];
  transcript: { content: string; tools: ToolCallEntry[] };
  usage?: UsageRecord;
  model?: string;
  fallbackFrom?: string;
  error?: string;
  finishReason?: string;
  stepLimitReached?: boolean;
  budgetNote?: string;
  agentId: string;
  turn: number;
}

export interface SubagentEntry {
  id: string;
  parentSessionId: string;
  sessionId: string;
  type: SubagentType;
  description: string;
  background: boolean;
  controller?: AbortController;
  status: 'running' | 'done' | 'failed';
  history: ChatMessage[];
  turns: number;
  createdAt: number;
  updatedAt: number;
  credits: number;
  seq: number;
  last?: SubagentRunResult;
}

/** Subagents of this page, at most 50; finished ones give way first, running ones never. */
export class SubagentRegistry {
  private entries = new Map<string, SubagentEntry>();
  private seq = 0;

  constructor(private readonly now: () => number = Date.now) {}

  registerSubagent(input: {
    id?: string;
    parentSessionId: string;
    type: SubagentType;
    description: string;
    background: boolean;
    controller?: AbortController;
  }): SubagentEntry {
    if (this.entries.size >= REGISTRY_LIMIT) {
      const finished = [...this.entries.values()].filter((e) => e.status !== 'running').sort((a, b) => a.seq - b.seq);
      while (this.entries.size >= REGISTRY_LIMIT && finished.length) this.entries.delete(finished.shift()!.id);
    }
    const id = input.id ?? newAgentId();
    const at = this.now();
    const entry: SubagentEntry = {
      id,
      parentSessionId: input.parentSessionId,
      sessionId: `${input.parentSessionId}#sub-${id}`,
      type: input.type,
      description: input.description,
      background: input.background,
      ...(input.controller ? { controller: input.controller } : {}),
      status: 'running',
      history: [],
      turns: 0,
      createdAt: at,
      updatedAt: at,
      credits: 0,
      seq: ++this.seq,
    };
    this.entries.set(id, entry);
    return entry;
  }

  getSubagent(id: string): SubagentEntry | undefined {
    return this.entries.get(id);
  }

  listSubagents(parentSessionId: string): SubagentEntry[] {
    return [...this.entries.values()]
      .filter((e) => e.parentSessionId === parentSessionId)
      .sort((a, b) => b.seq - a.seq);
  }

  restartSubagent(
    id: string,
    update: { description: string; background: boolean; controller?: AbortController },
  ): SubagentEntry | undefined {
    const entry = this.entries.get(id);
    if (!entry) return undefined;
    entry.status = 'running';
    entry.description = update.description;
    entry.background = update.background;
    if (update.controller) entry.controller = update.controller;
    else delete entry.controller;
    entry.updatedAt = this.now();
    entry.seq = ++this.seq;
    return entry;
  }

  finishSubagent(id: string, result: SubagentRunResult, prompt?: string): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    entry.status = result.ok ? 'done' : 'failed';
    entry.turns += 1;
    entry.credits += result.usage?.credits ?? 0;
    delete entry.controller;
    if (prompt !== undefined)
      entry.history.push({ role: 'user', content: prompt }, { role: 'assistant', content: result.output });
    entry.last = result;
    entry.updatedAt = this.now();
    entry.seq = ++this.seq;
  }

  /** Aborts a running background subagent. */
  abortSubagent(id: string): boolean {
    const entry = this.entries.get(id);
    if (!entry || entry.status !== 'running' || !entry.controller) return false;
    entry.controller.abort('user');
    return true;
  }

  /** Aborts every background subagent of a session still running (its turn was stopped). */
  abortSession(parentSessionId: string): void {
    for (const entry of this.listSubagents(parentSessionId))
      if (entry.status === 'running') this.abortSubagent(entry.id);
  }
}

export const subagentRegistry = new SubagentRegistry();
