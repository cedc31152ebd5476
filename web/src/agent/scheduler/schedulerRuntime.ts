/** The page's scheduler as the root builds it, and the scheduler tool over a turn's engine. */
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import type { SchedulerEngine } from './schedulerEngine';
import { serverConfig } from '../../model/catalog/serverConfig';

export interface SchedulerRuntime {
  engine: SchedulerEngine;
  /** Installs the run callback and starts the engine (catch-up, timer); later calls share the first start. */
  initialize(): Promise<void>;
}

/** The scheduler tool over the engine the turn's services carry; none there answers unavailable. */
export async function schedulerToolOfPage(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const engine = context.services.scheduler;
  if (!engine)
    return { ok: false, content: 'The scheduler is not available in this environment.', error: 'unavailable' };
  const api = context.api;
  // The tool's own code comes with the agent's, not with the page that only runs the tasks.
  const { schedulerTool } = await import('./schedulerTool');
  return schedulerTool(engine, args, {
    sessionId: context.sessionId,
    model: context.model,
    ...(context.groupCode ? { groupCode: context.groupCode } : {}),
    ...(api ? { groups: async () => serverConfig.filterGroups(await api.groups()) } : {}),
    ...(context.signal ? { signal: context.signal } : {}),
  });
}
