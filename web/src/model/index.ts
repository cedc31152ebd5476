// The model transport: the one road from the agent runtime to a language model.
export * from './types';
export * from './errors';
export { EFFORT_LEVELS, lowerEffort, capEffortAtLow, type EffortLevel } from './effort';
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
export { splitThinking, splitThinkBlocks, openThinkBlock, type ThinkPart, type SplitThinking } from './thinkBlocks';
export { isContextOverflow } from './contextOverflow';
export { promptCacheKey } from './promptCacheKey';
export {
  parseDataUrl,
  toDataUrl,
  toChatImageParts,
  toResponsesImageParts,
  toClaudeImageBlocks,
  toGeminiImageParts,
  imageMimeFromUrl,
  imagesFromUrls,
  concatImages,
  stripImages,
} from './images';
export {
  buildClaudeRequest,
  fromClaudeMessage,
  parseClaudeBody,
  isClaudeCacheTtl,
  claudeCacheControl,
  thinkingBudget,
  claudeMaxTokens,
  type ClaudeRequestInput,
} from './claudeRequest';
export { parseClaudeStream } from './claudeStream';
export { toGeminiContents, buildGeminiRequest } from './geminiRequest';
export { parseGeminiStream, parseGeminiBody, geminiFinishReason, geminiUsage } from './geminiStream';
export {
  toChatMessages,
  buildChatCompletionsRequest,
  parseChatCompletionsStream,
  parseChatCompletionsBody,
  normalizeChatUsage,
} from './chatCompletions';
export {
  toResponsesInput,
  buildResponsesRequest,
  parseResponsesStream,
  parseResponsesBody,
  responsesUsage,
  responsesFinishReason,
} from './responses';
export { readSseStream, readSseText } from './sse';
export {
  resolveMaxOutput,
  maxTokensParamOf,
  requiresExplicitMaxTokens,
  outputRoom,
  parseOutputLimitError,
  type MaxOutputChoice,
  type MaxOutputSource,
  type OutputLimitRepair,
} from './outputLimits';
export { resolveModelEndpoints, gatewayIdOfKey } from './endpoints';
export { modelHttpFetch } from './httpRoad';
export { sendChatCompletions, sendResponses, sendClaudeMessages, sendGeminiContent } from './senders';
export {
  sendWithRetry,
  sendMetered,
  sendModelRequest,
  sendWithOutputRepair,
  withFirstChunkTimeout,
  stripUnsupportedImages,
  isRetryableModelError,
  retryDelayMs,
  type RetryOptions,
  type RetryInfo,
} from './transport';
export {
  configureModelTransport,
  type TransportConfig,
  type ServiceEnvironment,
  type GatewayLookup,
  type GatewayRecord,
  type GatewayAuthStyle,
  type GatewayMeter,
  type TransportSettings,
} from './transportConfig';
