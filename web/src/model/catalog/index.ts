// The account's model catalog: groups, capabilities and their caches, selection, media models and
// the model binding of a send. See README.md.
import type { CatalogRules } from '../../core/settings/modelStrategy';
import { supportsTools } from './capabilities';
import { modelKind } from './modelKind';
import type { ModelCapability } from '../capability';

export * from './types';
export * from './gatewayIds';
export { modelKind, modelKindRefusal, type ModelKind, type KindSource } from './modelKind';
export {
  canonicalCapability,
  supportsTools,
  reasoningAdjustable,
  claudeThinkingVisible,
  claudeThinkingShape,
  effortForFormat,
  defaultEffort,
  previousEffort,
  isWireFormat,
  resolveRequestFormat,
  capabilityForFormat,
  formatDowngradeNote,
  lowerEffort,
  capEffortAtLow,
} from './capabilities';
export {
  CapabilityCache,
  DiskCache,
  capabilityCache,
  diskCache,
  startConfigHydration,
  CACHE_MAX_AGE_MS,
  type GroupCaps,
  type DiskCacheName,
  type CacheOptions,
} from './caches';
export { kvDocBackend, kvMultiBackend, memoryDocBackend, type DocBackend, type MultiDocBackend } from './docBackend';
export {
  serverConfig,
  normalizeServerConfig,
  type ServerConfig,
  type ServerConfigApi,
  type TelemetryConfig,
} from './serverConfig';
export {
  groupModelCatalog,
  modelSearchScore,
  imageModelsOfGroup,
  videoModelsOfGroup,
  groupMultiplier,
  groupPricingOf,
  localizedField,
  findGroup,
  type CatalogOptions,
} from './groupCatalog';
export {
  applyModelSelection,
  pickModelForGroup,
  readModelSelection,
  writeModelSelection,
  setSelectionProvider,
  lastSelectionUid,
  type ModelSelection,
  type SelectionProvider,
  type PickModelInput,
} from './selection';
export { ensureModelCap, configureCapabilitySource, type CapabilitySource } from './ensureModelCap';
export {
  whenIdle,
  scheduleIdleWarmup,
  fetchGroups,
  groupsQueryOptions,
  clearAccountCaches,
  queryKeys,
  QUERY_DEFAULTS,
  GROUPS_STALE_MS,
  SERVER_SKILLS_STALE_MS,
  CREDITS_WEEK_STALE_MS,
  type WarmupApi,
  type QueryClientLike,
} from './warmup';
export * from './media';
export {
  buildSendContext,
  buildRunParams,
  resolveTaskModels,
  modelParamsOf,
  patchModelParams,
  lookupModelCapability,
  applyModelBinding,
  bindingOf,
  refreshBindingCapability,
  imageModelBinding,
  videoModelBinding,
  configureBindingSource,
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

export { wireCatalog, startCatalog, bindingGroups, type CatalogInstallOptions, type GatewayGroups } from './install';
export { pickerModels, taskRouteModels, type PickerModel, type PickerModelsInput } from './pickerModels';

/** This catalog's model kinds and tool support, for the settings' model strategies. */
export const catalogRules: CatalogRules = {
  isChatModel: (entry) => modelKind({ model: entry.model, func: entry.func }) === 'chat',
  supportsToolCalls: (cap) => supportsTools(cap as ModelCapability | undefined),
};
