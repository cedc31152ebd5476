import type { ModelCapability } from '../capability';

/** One model of a group catalog (the account's record merged with the group's pricing entry). */
export interface ModelRow {
  model: string;
  price?: number;
  type?: string;
  max?: number;
  max_rpm?: number;
  desc?: string;
  vendor?: string;
  func?: unknown;
  deprecated?: boolean;
  input_price?: number;
  output_price?: number;
  price_unit?: string;
  tiers?: { min: number; max: number; input?: number; output?: number; [key: string]: unknown }[];
  cached_price?: number;
  cache_write_price?: number;
  time_factor?: number;
  price_currency?: string;
  usd_per_call?: number;
  group_ratio_included?: number;
  billing_type?: string;
  cap?: ModelCapability;
  hiddenInSelect?: boolean;
  i18n?: Record<string, Record<string, unknown>>;
  group_code?: string;
  group_name?: string;
  [key: string]: unknown;
}

export type PricingEntry = Partial<ModelRow>;

export interface ModelGroup {
  code: string;
  name?: string;
  description?: string;
  models?: string[];
  pricing?: Record<string, PricingEntry>;
  is_default?: boolean;
  multiplier?: number;
  suggest_models?: string[];
  [key: string]: unknown;
}

export interface ModelParams {
  reasoningEffort?: string;
  requestFormat?: string;
}

export interface AccountSettings {
  model?: string;
  groupCode?: string;
  groupModelHistory?: Record<string, string>;
  modelParams?: Record<string, ModelParams>;
  reasoningEffort?: string;
  requestFormat?: string;
  cnyToCreditsRate?: number;
  [key: string]: unknown;
}

/** The signed-in account as the catalog reads it. */
export interface UserRecord {
  uid?: string;
  group?: string;
  models?: ModelRow[];
  allModels?: ModelRow[];
  groupModels?: Record<string, string[]>;
  groupPricing?: Record<string, Record<string, PricingEntry>>;
  suggest_models?: string[];
  pricing_config?: {
    price_multiplier?: number;
    group_multiplier?: number;
    usd_to_cny_rate?: number;
    [key: string]: unknown;
  };
  settings?: AccountSettings;
  [key: string]: unknown;
}
