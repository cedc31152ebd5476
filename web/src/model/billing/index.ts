// Prices of model calls: the billing expression language, price tables, call costs and display formats.
export {
  type BillingResult,
  type BillingRule,
  type CompiledBillingExpr,
  type EvaluateOptions,
  type ExprValue,
  type TokenCounts,
  type TokenVariable,
} from './billingExpr';
export { type CallCost, type ModelPrice, type PriceFields, type PriceTier, type UsageCounts } from './prices';
export { formatCredits, type CacheHitRate } from './estimate';
