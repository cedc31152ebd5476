import type { FakeTurn, SseEvent, WireFormat } from './server.mjs';

export interface RenderedStream {
  events: SseEvent[];
  done: SseEvent[];
}

export function cut(text: string | undefined, n?: number): string[];
export const RENDERERS: Record<WireFormat, { stream(turn: FakeTurn, model?: string): RenderedStream; body(turn: FakeTurn, model?: string): unknown }>;
