/** The records of one model call, shared by the four wire formats. */

export type WireFormat = 'openai' | 'responses' | 'claude' | 'gemini';
export const WIRE_FORMATS: readonly WireFormat[] = ['openai', 'claude', 'responses', 'gemini'];

export type ThinkingEffort = 'none' | 'low' | 'medium' | 'high' | 'xhigh' | 'max';
export type ThinkingShape = 'enabled' | 'adaptive';
export type MaxTokensParam = 'max_tokens' | 'max_completion_tokens' | 'none';
export type ClaudeCacheTtl = '5m' | '1h';

export interface MessageImage {
  url: string;
  detail?: string;
  alt?: string;
}

export interface ToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant' | 'tool';
  content: string | null;
  tool_calls?: ToolCall[];
  tool_call_id?: string;
  name?: string;
  images?: MessageImage[];
}

/** An OpenAI function schema as the agent declares its tools. */
export interface ToolSchema {
  type: 'function';
  function: { name: string; description?: string; parameters?: unknown };
}

export type StreamDelta =
  { text: string } | { reasoning: string } | { tool: { index: number; id: string; name: string; argsSoFar: string } };

/** Usage of one call; every field optional because upstreams report different subsets. */
export interface CallUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  credits?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  cache_creation_5m_input_tokens?: number;
  cache_creation_1h_input_tokens?: number;
  cache_creation_12h_input_tokens?: number;
  image_input_tokens?: number;
  upstream_cost_usd?: number;
  estimated?: boolean;
  cost_usd?: number;
  billing_tier?: string;
  upstream_request_id?: string;
  [key: string]: unknown;
}

export interface ModelResponse {
  content: string | null;
  tool_calls?: ToolCall[];
  finish_reason?: string;
  reasoning?: string;
  usage?: CallUsage;
  transportUsed?: WireFormat;
  transportFallback?: string;
}

/** What a format parser (stream or body) produces; the sender adds transportUsed. */
export type ResponseFields = Omit<ModelResponse, 'transportUsed' | 'transportFallback'>;

export interface ModelRequest {
  transport: string;
  apiKey: string;
  model: string;
  messages: ChatMessage[];
  tools?: ToolSchema[];
  systemStaticLength?: number;
  temperature?: number;
  maxTokens?: number;
  maxOutputCeiling?: number;
  maxTokensParam?: MaxTokensParam;
  thinkingEffort?: ThinkingEffort;
  thinkingShape?: ThinkingShape;
  claudeCacheTtl?: ClaudeCacheTtl;
  visionSupported?: boolean;
  firstChunkTimeoutMs?: number;
  signal?: AbortSignal;
  onDelta?: (delta: StreamDelta) => void;
  onFirstChunk?: () => void;
  onResponse?: (response: Response, body: unknown) => void;
}

/** A stream parser: feed answers false once the stream is complete. */
export interface StreamParser {
  feed(data: string): boolean;
  result(): ResponseFields;
}

export interface EndpointSet {
  gatewayId?: string;
  openaiBase: string;
  claudeBase: string;
  geminiRoot: string;
  official: boolean;
  headers(format: WireFormat): Record<string, string>;
}

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}
