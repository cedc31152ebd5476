export type WireFormat = 'openai' | 'responses' | 'claude' | 'gemini';

export interface FakeToolCall {
  id?: string;
  name: string;
  args: unknown;
}

export interface FakeTurn {
  text?: string;
  reasoning?: string;
  toolCalls?: FakeToolCall[];
  usage?: { input?: number; output?: number; cacheRead?: number; cacheWrite?: number };
  credits?: number;
  finish?: string;
  pieces?: number;
  repeatNames?: boolean;
  noFinalMarker?: boolean;
}

export interface FakeRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  raw: string;
  format: WireFormat | null;
  stream: boolean;
  /** When the last byte of the answer went out (epoch ms). */
  streamEndedAt?: number;
}

export interface SseEvent {
  event?: string;
  data: string;
}

export type ScriptItem =
  | { turn: FakeTurn; stall?: 'body'; after?: number; perSecond?: number; headers?: Record<string, string> }
  | { status?: number; json: unknown; headers?: Record<string, string> }
  | { status?: number; text: string; contentType?: string; headers?: Record<string, string> }
  | { html: true; status?: number }
  | { sse: SseEvent[]; status?: number; headers?: Record<string, string> }
  | { stall: 'head' }
  | { respond(request: FakeRequest): ScriptItem };

export interface ModelProvider {
  url: string;
  port: number;
  requests: FakeRequest[];
  enqueue(...items: ScriptItem[]): void;
  pending(): number;
  close(): Promise<void>;
}

export function routeOf(path: string, body: unknown): { format: WireFormat; stream: boolean; model: string } | null;
export function startModelProvider(options?: { script?: ScriptItem[]; port?: number }): Promise<ModelProvider>;
