/** The page's scheduler, installed by the page's services for the tool and the Tasks page. */
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import type { SchedulerEngine } from './schedulerEngine';
import { serverConfig } from '../../model/catalog/serverConfig';

export interface SchedulerRuntime {
  engine: SchedulerEngine;
  /** Installs the run callback and starts the engine (catch-up, timer); once per page. */
  initialize(): Promise<void>;
}

let installed: SchedulerRuntime | null = null;
let initializing: Promise<void> | null = null;

export function installSchedulerRuntime(runtime: SchedulerRuntime | null): void {
  installed = runtime;
  initializing = null;
}

export function schedulerRuntime(): SchedulerRuntime | null {
  return installed;
}

/** Called by the root layout's scheduler host; later calls share the first start. */
export function initializeScheduler(): Promise<void> {
  if (!installed) return Promise.resolve();
  initializing ??= installed.initialize();
  return initializing;
}

export async function schedulerToolOfPage(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const runtime = installed;
  if (!runtime)
    return { ok: false, content: 'The scheduler is not available in this environment.', error: 'unavailable' };
  const api = context.api;
  // The tool's own code comes with the agent's, not with the page that only runs the tasks.
  const { schedulerTool } = await import('./schedulerTool');
  return schedulerTool(runtime.engine, args, {
    sessionId: context.sessionId,
    model: context.model,
    ...(context.groupCode ? { groupCode: context.groupCode } : {}),
    ...(api ? { groups: async () => serverConfig.filterGroups(await api.groups()) } : {}),
    ...(context.signal ? { signal: context.signal } : {}),
  });
}
