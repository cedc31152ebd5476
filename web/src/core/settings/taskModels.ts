import {
  resolveStrategyModel,
  sameStrategy,
  type CatalogRules,
  type CurrentModel,
  type GroupLookup,
  type ModelStrategy,
} from './modelStrategy';

export const TASK_MODEL_IDS = ['explore', 'general-purpose', 'gui', 'compaction', 'guardian'] as const;
export type TaskModelId = (typeof TASK_MODEL_IDS)[number];
export type TaskModels = Partial<Record<string, ModelStrategy>>;

export const TASK_MODEL_DEFAULTS: Readonly<Record<TaskModelId, ModelStrategy>> = {
  explore: { kind: 'current' },
  'general-purpose': { kind: 'current' },
  gui: { kind: 'fixed', model: 'claude-haiku-5-5', groupCode: 'claude-code-max' },
  compaction: { kind: 'current' },
  guardian: { kind: 'current' },
};

export function taskStrategy(map: TaskModels | undefined, task: TaskModelId): ModelStrategy {
  return map?.[task] ?? TASK_MODEL_DEFAULTS[task];
}

export function isTaskAtDefault(map: TaskModels | undefined, task: TaskModelId): boolean {
  return sameStrategy(taskStrategy(map, task), TASK_MODEL_DEFAULTS[task]);
}

export function hasCustomTaskModels(map: TaskModels | undefined): boolean {
  return TASK_MODEL_IDS.some((task) => !isTaskAtDefault(map, task));
}

export function taskModelsSignature(map: TaskModels | undefined): string {
  const parts: string[] = [];
  for (const task of TASK_MODEL_IDS) {
    if (task === 'gui' && isTaskAtDefault(map, task)) continue;
    const strategy = taskStrategy(map, task);
    if (strategy.kind === 'fixed')
      parts.push(`${task}=${strategy.model}${strategy.groupCode ? `@${strategy.groupCode}` : ''}`);
    else parts.push(`${task}=${strategy.kind}`);
  }
  return parts.join('|');
}

export function resolveTaskModel(
  task: TaskModelId,
  map: TaskModels | undefined,
  current: CurrentModel,
  lookup: GroupLookup,
  rules: CatalogRules,
): { model: string; groupCode?: string } | undefined {
  const strategy = taskStrategy(map, task);
  if (strategy.kind === 'current') return undefined;
  if (strategy.kind === 'fixed' && strategy.groupCode && strategy.groupCode !== current.groupCode) {
    const listed = (lookup(strategy.groupCode) ?? []).some((e) => e.model === strategy.model);
    return listed ? { model: strategy.model, groupCode: strategy.groupCode } : undefined;
  }
  const model = resolveStrategyModel(strategy, current.model, lookup(current.groupCode), rules);
  return model && model !== current.model ? { model } : undefined;
}
