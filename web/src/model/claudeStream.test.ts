import { parseClaudeStream } from './claudeStream';
import { ModelStreamError } from './errors';
import type { StreamDelta } from './types';

const ev = (type: string, rest: Record<string, unknown> = {}) => JSON.stringify({ type, ...rest });

function run(events: string[]) {
  const deltas: StreamDelta[] = [];
  const parser = parseClaudeStream((d) => deltas.push(d));
  for (const e of events) if (!parser.feed(e)) break;
  return { deltas, result: () => parser.result() };
}

const start = ev('message_start', {
  message: { usage: { input_tokens: 10, cache_read_input_tokens: 90, cache_creation_input_tokens: 0 } },
});

describe('Anthropic stream', () => {
  test('thinking, text and two tool calls with partial JSON; usage and credits', () => {
    const { deltas, result } = run([
      start,
      ev('content_block_start', { index: 0, content_block: { type: 'thinking', thinking: '' } }),
      ev('content_block_delta', { index: 0, delta: { type: 'thinking_delta', thinking: 'plan' } }),
      ev('content_block_delta', { index: 0, delta: { type: 'signature_delta', signature: 'sig' } }),
      ev('content_block_start', { index: 1, content_block: { type: 'text', text: '' } }),
      ev('content_block_delta', { index: 1, delta: { type: 'text_delta', text: 'Sure' } }),
      ev('content_block_start', { index: 2, content_block: { type: 'tool_use', id: 'tu1', name: 'read', input: {} } }),
      ev('content_block_delta', { index: 2, delta: { type: 'input_json_delta', partial_json: '{"p":' } }),
      ev('content_block_delta', { index: 2, delta: { type: 'input_json_delta', partial_json: '"a"}' } }),
      ev('content_block_start', { index: 3, content_block: { type: 'tool_use', id: 'tu2', name: 'read', input: {} } }),
      ev('content_block_delta', { index: 3, delta: { type: 'input_json_delta', partial_json: '[1]' } }),
      ev('ping'),
      ev('message_delta', { delta: { stop_reason: 'tool_use' }, usage: { output_tokens: 5 } }),
      ev('zentaro_credits', { usage: { credits: 2 } }),
      ev('message_stop'),
    ]);
    expect(deltas.slice(0, 2)).toEqual([{ reasoning: 'plan' }, { text: 'Sure' }]);
    expect(deltas).toContainEqual({ tool: { index: 2, id: 'tu1', name: 'read', argsSoFar: '{"p":"a"}' } });
    expect(result()).toEqual({
      content: 'Sure',
      reasoning: 'plan',
      tool_calls: [
        { id: 'tu1', type: 'function', function: { name: 'read', arguments: '{"p":"a"}' } },
        { id: 'tu2', type: 'function', function: { name: 'read', arguments: '{}' } },
      ],
      finish_reason: 'tool_calls',
      usage: {
        prompt_tokens: 100,
        completion_tokens: 5,
        total_tokens: 105,
        credits: 2,
        cache_read_input_tokens: 90,
        cache_creation_input_tokens: 0,
      },
    });
  });

  test('a message_delta that reports cache reads replaces all three input counts', () => {
    const { result } = run([
      start,
      ev('content_block_delta', { index: 0, delta: { text: 'x' } }),
      ev('message_delta', {
        delta: { stop_reason: 'end_turn' },
        usage: { output_tokens: 1, input_tokens: 3, cache_read_input_tokens: 7 },
      }),
    ]);
    expect(result().usage).toMatchObject({
      prompt_tokens: 10,
      cache_read_input_tokens: 7,
      cache_creation_input_tokens: 0,
    });
  });

  test.each([
    [
      'stops after message_delta without message_stop: complete',
      [
        start,
        ev('content_block_delta', { index: 0, delta: { text: 'a' } }),
        ev('message_delta', { delta: { stop_reason: 'end_turn' } }),
      ],
      null,
    ],
    ['text without any stop event: kept', [start, ev('content_block_delta', { index: 0, delta: { text: 'a' } })], null],
    [
      'only a thinking block and no stop event: fails',
      [
        start,
        ev('content_block_start', { index: 0, content_block: { type: 'thinking' } }),
        ev('content_block_delta', { index: 0, delta: { thinking: 'hm' } }),
      ],
      'The Claude native stream ended before producing a result (no text, tool call, or stop event)',
    ],
  ])('%s', (_name, events, failure) => {
    const { result } = run(events as string[]);
    if (failure) {
      expect(result).toThrow(ModelStreamError);
      expect(result).toThrow(failure as string);
    } else expect(result().content).toBe('a');
  });

  test('an error event fails the stream', () => {
    expect(() => run([ev('error', { error: { type: 'overloaded_error', message: 'Overloaded' } })])).toThrow(
      'Claude native stream error: Overloaded',
    );
  });
});
