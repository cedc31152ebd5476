// The model transport: the one road from the agent runtime to a language model.
export * from './types';
export * from './errors';
export { capEffortAtLow, type EffortLevel } from './effort';
export {
  resolveRequestFormat,
  formatDowngradeNote,
  capabilityForFormat,
  toolsUnsupported,
  type ModelCapability,
  type FormatCapability,
  type TriState,
  type RequestFormatChoice,
} from './capability';
export { splitThinking, splitThinkBlocks, type ThinkPart, type SplitThinking } from './thinkBlocks';
export { isContextOverflow } from './contextOverflow';

export { stripImages } from './images';
export { type ClaudeRequestInput } from './claudeRequest';

export {
  resolveMaxOutput,
  maxTokensParamOf,
  type MaxOutputChoice,
  type MaxOutputSource,
  type OutputLimitRepair,
} from './outputLimits';

export { createModelTransport, type ModelTransport, type RetryOptions, type RetryInfo } from './transport';
export {
  modelTransportConfig,
  type TransportConfig,
  type ServiceEnvironment,
  type GatewayLookup,
  type GatewayRecord,
  type GatewayAuthStyle,
  type GatewayMeter,
  type TransportSettings,
} from './transportConfig';
