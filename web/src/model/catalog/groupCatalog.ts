import type { ModelCapability } from '../capability';
import { capabilityCache, type CapabilityCache } from './caches';
import { isGatewayGroup } from './gatewayIds';
import { RECOMMENDED_IMAGE_MODELS, videoModelIndex } from './media';
import { modelKind } from './modelKind';
import type { ModelGroup, ModelRow, PricingEntry, UserRecord } from './types';

function isSubsequence(needle: string, hay: string): boolean {
  if (!needle) return false;
  let i = 0;
  for (const ch of hay) {
    if (ch === needle[i]) i += 1;
    if (i === needle.length) return true;
  }
  return false;
}

function textScore(value: string, q: string, exact: number, prefix: number, sub: number): number {
  if (!value) return 0;
  if (value === q) return exact;
  if (value.startsWith(q)) return prefix;
  return isSubsequence(q, value) ? sub : 0;
}

/** How well a row matches a search; 0 means no match. */
export function modelSearchScore(row: Partial<ModelRow>, query: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 0;
  let score = textScore((row.model ?? '').toLowerCase(), q, 1000, 500, 300);
  score += textScore(String(row.vendor ?? '').toLowerCase(), q, 200, 100, 50);
  if (isSubsequence(q, String(row.desc ?? '').toLowerCase())) score += 10;
  const priceText = row.input_price ?? row.price;
  if (priceText !== undefined && isSubsequence(q, String(priceText).toLowerCase())) score += 20;
  if (row.type === 'times' && q.includes('次')) score += 30;
  if (row.type === 'token' && (q.includes('token') || q.includes('令牌'))) score += 30;
  return score;
}

function nameScore(model: string, query: string): number {
  return textScore(model.toLowerCase(), query.trim().toLowerCase(), 1000, 500, 300);
}

export function groupPricingOf(
  user: UserRecord | undefined,
  group: ModelGroup,
): Record<string, PricingEntry> | undefined {
  const pricing = group.pricing ?? user?.groupPricing?.[group.code];
  return pricing && Object.keys(pricing).length > 0 ? pricing : undefined;
}

function accountRows(user: UserRecord | undefined): Map<string, ModelRow> {
  const rows = new Map<string, ModelRow>();
  for (const row of user?.allModels ?? user?.models ?? [])
    if (row && typeof row.model === 'string') rows.set(row.model, row);
  for (const row of user?.models ?? [])
    if (row && typeof row.model === 'string' && !rows.has(row.model)) rows.set(row.model, row);
  return rows;
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export interface CatalogOptions {
  user: UserRecord | undefined;
  group: ModelGroup;
  isCurrent?: boolean;
  query?: string;
  includeHidden?: boolean;
  caps?: CapabilityCache;
}

/** The models of a group, merged with its prices and cached capabilities, searched or sorted. */
export function groupModelCatalog({
  user,
  group,
  isCurrent = false,
  query,
  includeHidden = false,
  caps = capabilityCache,
}: CatalogOptions): ModelRow[] {
  const known = accountRows(user);
  const pricing = groupPricingOf(user, group);
  let names = group.models ?? [];
  if (names.includes('*')) names = [...known.keys()].filter((name) => !pricing || name in pricing);
  const cached = user?.uid ? caps.get(user.uid, group.code) : undefined;
  const rows: ModelRow[] = [];
  const seen = new Set<string>();
  for (const name of names) {
    if (seen.has(name)) continue;
    seen.add(name);
    const account = known.get(name);
    const entry = pricing?.[name];
    if (!account && !entry) continue;
    if (account?.hiddenInSelect && !includeHidden) continue;
    if (!entry) {
      const usable =
        positive(account?.input_price) ||
        positive(account?.price) ||
        (account?.type === 'times' && (typeof account.price === 'number' || typeof account.input_price === 'number'));
      if (!usable) continue;
    }
    const row: ModelRow = { ...(account ?? {}), ...(entry ?? {}), model: name, group_code: group.code };
    if (group.name !== undefined) row.group_name = group.name;
    row.price = (entry ? (entry.input_price ?? entry.price) : undefined) ?? account?.input_price ?? account?.price ?? 0;
    row.type = row.type ?? 'times';
    delete row.cap;
    let cap: ModelCapability | undefined;
    if (cached) cap = cached.caps[name];
    else if (isCurrent) cap = account?.cap;
    if (cap) row.cap = cap;
    rows.push(row);
  }
  const q = query?.trim();
  if (q) {
    const scored = rows
      .map((row) => ({ row, score: known.has(row.model) ? modelSearchScore(row, q) : nameScore(row.model, q) }))
      .filter((x) => x.score > 0);
    scored.sort((a, b) => b.score - a.score || a.row.model.localeCompare(b.row.model));
    return scored.map((x) => x.row);
  }
  return rows.sort(
    (a, b) => Number(a.deprecated === true) - Number(b.deprecated === true) || a.model.localeCompare(b.model),
  );
}

/** Image models of a group; a "*" group lists only the recommended ones. */
export function imageModelsOfGroup(options: CatalogOptions): ModelRow[] {
  if (isGatewayGroup(options.group.code)) return [];
  const rows = groupModelCatalog(options).filter((r) => modelKind(r) === 'image');
  if (!(options.group.models ?? []).includes('*')) return rows;
  const order = RECOMMENDED_IMAGE_MODELS.map((m) => m.model);
  const listed = rows.filter((r) => order.includes(r.model));
  return options.query?.trim() ? listed : listed.sort((a, b) => order.indexOf(a.model) - order.indexOf(b.model));
}

/** Video models of a group, hidden ones included, in table order. */
export function videoModelsOfGroup(options: CatalogOptions): ModelRow[] {
  if (isGatewayGroup(options.group.code)) return [];
  const rows = groupModelCatalog({ ...options, includeHidden: true }).filter((r) => videoModelIndex(r.model) >= 0);
  return options.query?.trim() ? rows : rows.sort((a, b) => videoModelIndex(a.model) - videoModelIndex(b.model));
}

export function findGroup(groups: ModelGroup[], code: string): ModelGroup | undefined {
  return groups.find((g) => g.code === code) ?? (code === 'default' ? groups.find((g) => g.is_default) : undefined);
}
