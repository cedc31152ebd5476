import { ModelStreamError } from './errors';
import { readSseStream, readSseText } from './sse';
import type { StreamParser } from './types';

/** A parser that records what it was fed and stops at "[END]". */
function recorder(): StreamParser & { fed: string[] } {
  const fed: string[] = [];
  return {
    fed,
    feed(data) {
      fed.push(data);
      return data !== '[END]';
    },
    result: () => ({ content: fed.join('|') }),
  };
}

function streamOf(chunks: (string | Uint8Array)[], { stallAtEnd = false } = {}) {
  const encoder = new TextEncoder();
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === 'string' ? encoder.encode(c) : c);
      if (!stallAtEnd) controller.close();
    },
    cancel() {
      cancelled = true;
    },
  });
  return { stream, wasCancelled: () => cancelled };
}

describe('readSseStream', () => {
  test('frames events across chunk borders, joins data lines, drops the BOM and ignores comments and fields', async () => {
    const bytes = new TextEncoder().encode(
      '\uFEFFdata: a1\n\n: keep-alive\n\nevent: x\nid: 7\nretry: 10\ndata: b1\ndata: b2\r\n\r\ndata: é',
    );
    const { stream } = streamOf([
      bytes.slice(0, 9),
      bytes.slice(9, 40),
      bytes.slice(40, bytes.length - 1),
      bytes.slice(bytes.length - 1),
      '\n\n',
    ]);
    const parser = recorder();
    let firstChunks = 0;
    await readSseStream(stream, parser, 1000, () => (firstChunks += 1));
    expect(parser.fed).toEqual(['a1', 'b1\nb2', 'é']);
    expect(firstChunks).toBe(1);
  });

  test('stops reading and cancels the body once the parser is complete', async () => {
    const { stream, wasCancelled } = streamOf(['data: one\n\ndata: [END]\n\ndata: after\n\n'], { stallAtEnd: true });
    const parser = recorder();
    await readSseStream(stream, parser, 1000);
    expect(parser.fed).toEqual(['one', '[END]']);
    expect(wasCancelled()).toBe(true);
  });

  test('a stream that goes quiet fails with the idle error and is cancelled', async () => {
    vi.useFakeTimers();
    try {
      const { stream, wasCancelled } = streamOf(['data: one\n\n'], { stallAtEnd: true });
      const reading = readSseStream(stream, recorder(), 30_000);
      const outcome = reading.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(30_000);
      const error = await outcome;
      expect(error).toBeInstanceOf(ModelStreamError);
      expect((error as Error).message).toBe(
        'The model response stream went idle (stream_idle_timeout): no data received for 30 seconds',
      );
      expect(wasCancelled()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  test('readSseText feeds the rest of every data line (the parsers trim it)', () => {
    const parser = recorder();
    expect(readSseText('event: a\ndata:[END]\r\n\r\ndata: x\n\nid: 1\n', parser)).toEqual({ content: '[END]| x' });
  });
});
