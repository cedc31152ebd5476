export type PreferKind = 'agent-flagship' | 'fast-cheap' | 'code';

export type ModelStrategy =
  { kind: 'current' } | { kind: 'fixed'; model: string; groupCode?: string } | { kind: 'prefer'; prefer: PreferKind };

export interface ModelCatalogEntry {
  model: string;
  cap?: unknown;
  max?: number;
  price?: number;
  input_price?: number;
  hiddenInSelect?: boolean;
  deprecated?: boolean;
  func?: string[];
  [key: string]: unknown;
}

/** The catalogue's rules the strategies pick by: which entries are chat models, which take tool calls. */
export interface CatalogRules {
  isChatModel(entry: ModelCatalogEntry): boolean;
  supportsToolCalls(cap: unknown): boolean;
}

export function pickBestModel(
  entries: readonly ModelCatalogEntry[],
  score: (entry: ModelCatalogEntry) => number,
  rules: CatalogRules,
): string | undefined {
  let best: ModelCatalogEntry | undefined;
  let bestScore = -Infinity;
  for (const entry of entries) {
    if (entry.hiddenInSelect || entry.deprecated || !rules.isChatModel(entry)) continue;
    const value = score(entry);
    if (value < 0) continue;
    if (value > bestScore) {
      best = entry;
      bestScore = value;
    }
  }
  return best?.model;
}

const CODE_WORDS = ['code', 'codex', 'claude', 'gpt-5', 'sonnet', 'opus'];

export function resolveStrategyModel(
  strategy: ModelStrategy,
  currentModel: string,
  entries: readonly ModelCatalogEntry[] | null | undefined,
  rules: CatalogRules,
): string | undefined {
  const list = entries ?? [];
  switch (strategy.kind) {
    case 'current':
      return currentModel;
    case 'fixed':
      return list.some((e) => e.model === strategy.model) ? strategy.model : currentModel;
    case 'prefer': {
      let score: ((e: ModelCatalogEntry) => number) | null = null;
      if (strategy.prefer === 'agent-flagship')
        score = (e) => (rules.supportsToolCalls(e.cap) ? 1e9 + (e.max ?? 0) : -1);
      else if (strategy.prefer === 'fast-cheap') {
        score = (e) => {
          const price = e.input_price ?? e.price;
          return typeof price !== 'number' || price <= 0 ? -1 : 1e6 / price;
        };
      } else if (strategy.prefer === 'code') {
        score = (e) => (e.max ?? 0) + (CODE_WORDS.some((w) => e.model.toLowerCase().includes(w)) ? 1e9 : 0);
      }
      if (!score) return undefined;
      return pickBestModel(list, score, rules) ?? currentModel;
    }
    default:
      return undefined;
  }
}

export interface CurrentModel {
  model: string;
  groupCode: string;
}

export type GroupLookup = (groupCode: string) => readonly ModelCatalogEntry[] | null | undefined;

export function resolveAgentModel(
  strategy: ModelStrategy,
  current: CurrentModel,
  lookup: GroupLookup,
  rules: CatalogRules,
): { model: string | undefined; groupCode: string } {
  if (strategy.kind === 'fixed' && strategy.groupCode && strategy.groupCode !== current.groupCode) {
    const listed = (lookup(strategy.groupCode) ?? []).some((e) => e.model === strategy.model);
    return listed
      ? { model: strategy.model, groupCode: strategy.groupCode }
      : { model: current.model, groupCode: current.groupCode };
  }
  return {
    model: resolveStrategyModel(strategy, current.model, lookup(current.groupCode), rules),
    groupCode: current.groupCode,
  };
}

export function sameStrategy(a: ModelStrategy | undefined, b: ModelStrategy | undefined): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === 'fixed' && b.kind === 'fixed')
    return a.model === b.model && (a.groupCode ?? '') === (b.groupCode ?? '');
  if (a.kind === 'prefer' && b.kind === 'prefer') return a.prefer === b.prefer;
  return true;
}
