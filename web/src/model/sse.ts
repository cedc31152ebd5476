import { createParser } from 'eventsource-parser';
import { ModelStreamError } from './errors';
import type { ResponseFields, StreamParser } from './types';

export const STREAM_IDLE_MS = 600_000;

function idleError(idleMs: number): ModelStreamError {
  return new ModelStreamError(
    `The model response stream went idle (stream_idle_timeout): no data received for ${Math.round(idleMs / 1000)} seconds`,
  );
}

/** One read that fails when nothing arrives within idleMs. */
function readWithin<T>(reader: ReadableStreamDefaultReader<T>, idleMs: number): Promise<ReadableStreamReadResult<T>> {
  if (!(idleMs > 0)) return reader.read();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const idle = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(idleError(idleMs)), idleMs);
  });
  return Promise.race([reader.read(), idle]).finally(() => clearTimeout(timer));
}

/** Frames a streamed body as server-sent events and hands each event's data to the parser. */
export async function readSseStream(
  body: ReadableStream<Uint8Array>,
  parser: StreamParser,
  idleMs: number = STREAM_IDLE_MS,
  onFirstChunk?: () => void,
): Promise<ResponseFields> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let complete = false;
  const framer = createParser({
    onEvent(event) {
      if (!complete && !parser.feed(event.data)) complete = true;
    },
  });
  let sawBytes = false;
  try {
    while (!complete) {
      const { done, value } = await readWithin(reader, idleMs);
      if (done) break;
      if (!value || value.length === 0) continue;
      if (!sawBytes) {
        sawBytes = true;
        onFirstChunk?.();
      }
      framer.feed(decoder.decode(value, { stream: true }));
    }
    if (!complete) {
      const tail = decoder.decode();
      if (tail) framer.feed(tail);
    }
  } catch (error) {
    reader.cancel().catch(() => undefined);
    throw error;
  }
  if (complete) reader.cancel().catch(() => undefined);
  return parser.result();
}

/** A whole SSE text (a streamed answer that arrived without the event-stream type). */
export function readSseText(text: string, parser: StreamParser): ResponseFields {
  for (const block of text.split(/\r?\n\r?\n/)) {
    for (const line of block.split(/\r?\n/)) {
      if (line.startsWith('data:')) parser.feed(line.slice(5));
    }
  }
  return parser.result();
}
