/**
 * "scheduler.doc" and "scheduler.op": a controlling device reads this computer's scheduled tasks and
 * changes them through the same operations as the Tasks page. Arguments are checked here; the
 * engine checks the rest.
 */
import { SCHEDULER_OPS, type SchedulerEngine, type SchedulerOpName } from './schedulerEngine';
import type { CreateTaskInput, StopReason, TaskPatch } from './schedulerTypes';

export const SCHEDULER_DOC_METHOD = 'scheduler.doc';
export const SCHEDULER_OP_METHOD = 'scheduler.op';

interface Registry {
  register(name: string, handler: (args: unknown) => unknown): () => void;
}

export interface SchedulerHostDeps {
  engine: () => SchedulerEngine | null | undefined;
  refuse(code: string, message: string): never;
}

const STOP_REASONS: readonly StopReason[] = ['expired', 'user', 'completed', 'low_credits', 'error'];

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

export function registerSchedulerHostMethods(registry: Registry, deps: SchedulerHostDeps): () => void {
  const { refuse } = deps;
  const engine = (): SchedulerEngine => {
    const found = deps.engine();
    // A computer that itself drives another shows that one's tasks; they are not its to hand out.
    if (!found || found.isRemote)
      return refuse('EXECUTOR_UNAVAILABLE', 'The scheduler is not available on this computer');
    return found;
  };
  const id = (op: string, value: unknown): string => {
    if (typeof value !== 'string' || !value) return refuse('INVALID_ARGS', `${op} needs a task id`);
    return value;
  };
  const ops: Record<SchedulerOpName, (args: unknown[]) => Promise<unknown>> = {
    createTask: async ([input]) => {
      if (!isRecord(input) || typeof input.prompt !== 'string')
        refuse('INVALID_ARGS', 'createTask needs a task with a prompt');
      return engine().createTask(input as unknown as CreateTaskInput);
    },
    updateTask: async ([taskId, patch]) => {
      if (!isRecord(patch)) refuse('INVALID_ARGS', 'updateTask needs a patch');
      return engine().updateTask(id('updateTask', taskId), patch as TaskPatch);
    },
    deleteTask: async ([taskId]) => engine().deleteTask(id('deleteTask', taskId)),
    pauseTask: async ([taskId, reason]) => {
      if (reason !== undefined && !STOP_REASONS.includes(reason as StopReason))
        refuse('INVALID_ARGS', `pauseTask reason must be one of ${STOP_REASONS.join(', ')}`);
      return engine().pauseTask(id('pauseTask', taskId), (reason as StopReason | undefined) ?? 'user');
    },
    resumeTask: async ([taskId]) => engine().resumeTask(id('resumeTask', taskId)),
    // The run goes on here; the controller sees it in the document.
    runTaskNow: async ([taskId]) => {
      await engine().runTaskNow(id('runTaskNow', taskId));
      return null;
    },
  };
  const table = new Map<string, (args: unknown[]) => Promise<unknown>>(SCHEDULER_OPS.map((name) => [name, ops[name]]));
  const offs = [
    registry.register(SCHEDULER_DOC_METHOD, async () => {
      const found = engine();
      if (!found.loaded) await found.reload();
      return { schemaVersion: 1, tasks: structuredClone(found.list()) };
    }),
    registry.register(SCHEDULER_OP_METHOD, async (args) => {
      const a = isRecord(args) ? args : {};
      const op = typeof a.name === 'string' ? table.get(a.name) : undefined;
      if (!op) return refuse('SCOPE_DENIED', `scheduler op not exposed: ${String(a.name)}`);
      return (await op(Array.isArray(a.args) ? a.args : [])) ?? null;
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}
