/**
 * The service's records as this client reads them. The service may send more fields; only the
 * ones named here are relied on, the rest pass through untouched.
 */

/** One model row of the account record. */
export interface ModelRow {
  model: string;
  cap?: unknown;
  [field: string]: unknown;
}

/** The signed-in account (or the anonymous view of the service). */
export interface UserRecord {
  uid?: string | number | null;
  email?: string;
  credits?: number;
  settings?: Record<string, unknown> & { model?: string; groupCode?: string };
  models?: ModelRow[];
  allModels?: unknown;
  groupModels?: unknown;
  groupPricing?: unknown;
  pricing_config?: Record<string, unknown> & { group_multiplier?: number; price_multiplier?: number };
  checkin_credits?: { quorvik?: number } & Record<string, unknown>;
  [field: string]: unknown;
}

export interface AccountInfo {
  user: UserRecord;
  /** True when the answer left out the model lists (keep the current ones). */
  partial: boolean;
}

/** One model group of the account. */
export interface GroupRecord {
  code: string;
  name?: string;
  multiplier?: number;
  models?: string[];
  caps?: Record<string, unknown>;
  [field: string]: unknown;
}

export function hasUid(user: UserRecord | null | undefined): user is UserRecord {
  return Boolean(user) && user!.uid !== undefined && user!.uid !== null && user!.uid !== '' && user!.uid !== 0;
}
