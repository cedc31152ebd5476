/** The top-up bonus of the account's current activity, if one is running. */

export interface ActivityConfig {
  enabled?: boolean;
  starts_at?: string | null;
  ends_at?: string | null;
  bonus_percent?: number | null;
}

/** How often a shown bonus is evaluated again, so an ended window disappears on its own. */
export const BONUS_RECHECK_MS = 60_000;

const bound = (iso: string | null | undefined): number | null => {
  if (!iso) return null;
  const at = Date.parse(iso);
  return Number.isFinite(at) ? at : null;
};

/** The live bonus percent at `now`, or null: enabled, inside [starts_at, ends_at), above 0. */
export function rechargeBonus(config: ActivityConfig | null | undefined, now: number): number | null {
  if (!config?.enabled) return null;
  const start = bound(config.starts_at);
  const end = bound(config.ends_at);
  if (start !== null && now < start) return null;
  if (end !== null && now >= end) return null;
  const percent = Math.max(0, Math.round(Number(config.bonus_percent) || 0));
  return percent > 0 ? percent : null;
}
