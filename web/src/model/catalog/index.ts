// The account's model catalog: groups, capabilities and their caches, selection, media models and
// the model binding of a send. See README.md.

export * from './types';
export * from './gatewayIds';
export { type ModelKind, type KindSource } from './modelKind';
export { reasoningAdjustable, claudeThinkingVisible, effortForFormat } from './capabilities';
export { DiskCache, diskCache, type GroupCaps, type DiskCacheName, type CacheOptions } from './caches';
export { kvDocBackend, type DocBackend, type MultiDocBackend } from './docBackend';
export { serverConfig, type ServerConfig, type ServerConfigApi, type TelemetryConfig } from './serverConfig';
export { groupPricingOf, type CatalogOptions } from './groupCatalog';
export {
  lastSelectionUid,
  type ModelSelections,
  type ModelSelection,
  type SelectionProvider,
  type PickModelInput,
} from './selection';
export type { CapabilityLoader, CapabilitySource } from './ensureModelCap';
export { fetchGroups, type WarmupApi, type QueryClientLike } from './warmup';
export * from './media';
export {
  agentModelChoice,
  buildSendContext,
  resolveTaskModels,
  modelParamsOf,
  patchModelParams,
  lookupModelCapability,
  imageModelBinding,
  videoModelBinding,
  type SendContext,
  type SendContextInput,
  type RunParams,
  type ModelBinding,
  type MediaBinding,
  type MediaOption,
  type TaskModelBinding,
  type BindingSource,
  type TaskModelInput,
} from './binding';

export {
  createModelCatalog,
  startCatalog,
  wireCatalog,
  type CatalogAccount,
  type GatewayGroups,
  type ModelCatalog,
  type ModelCatalogOptions,
} from './install';
export { pickerModels, taskRouteModels, type PickerModel, type PickerModelsInput } from './pickerModels';
