import { ModelStreamError } from './errors';
import { parseResponsesBody, parseResponsesStream, toResponsesInput } from './responses';
import type { StreamDelta } from './types';

const ev = (type: string, rest: Record<string, unknown> = {}) => JSON.stringify({ type, ...rest });

function run(events: string[]) {
  const deltas: StreamDelta[] = [];
  const parser = parseResponsesStream((d) => deltas.push(d));
  for (const e of events) if (!parser.feed(e)) break;
  return { deltas, result: () => parser.result() };
}

describe('Responses stream', () => {
  test('text, reasoning parts, tool arguments across chunks, usage and credits', () => {
    const call = { type: 'function_call', call_id: 'c1', name: 'grep', arguments: '' };
    const { deltas, result } = run([
      ev('response.reasoning_summary_part.added'),
      ev('response.reasoning_summary_text.delta', { delta: 'one' }),
      ev('response.reasoning_summary_part.added'),
      ev('response.reasoning_summary_text.delta', { delta: 'two' }),
      ev('response.output_text.delta', { delta: 'Hi' }),
      ev('response.output_item.added', { output_index: 2, item: call }),
      ev('response.function_call_arguments.delta', { output_index: 2, delta: '{"q":' }),
      ev('response.function_call_arguments.delta', { output_index: 2, delta: '1}' }),
      ev('zentaro_credits', { usage: { credits: 3 } }),
      ev('response.completed', {
        response: {
          status: 'completed',
          output: [],
          usage: { input_tokens: 9, output_tokens: 4, total_tokens: 13, input_tokens_details: { cached_tokens: 5 } },
        },
      }),
      ev('response.output_text.delta', { delta: 'ignored after completion' }),
    ]);
    expect(deltas.filter((d) => 'reasoning' in d)).toEqual([
      { reasoning: 'one' },
      { reasoning: '\n\n' },
      { reasoning: 'two' },
    ]);
    expect(deltas.at(-1)).toEqual({ tool: { index: 2, id: 'c1', name: 'grep', argsSoFar: '{"q":1}' } });
    expect(result()).toEqual({
      content: 'Hi',
      reasoning: 'one\n\ntwo',
      tool_calls: [{ id: 'c1', type: 'function', function: { name: 'grep', arguments: '{"q":1}' } }],
      finish_reason: 'tool_calls',
      usage: { prompt_tokens: 9, completion_tokens: 4, total_tokens: 13, cache_read_input_tokens: 5, credits: 3 },
    });
  });

  test('output items only in output_item.done events still yield text and tool calls', () => {
    const { result } = run([
      ev('response.output_item.done', {
        output_index: 0,
        item: { type: 'message', content: [{ type: 'output_text', text: 'done text' }] },
      }),
      ev('response.output_item.done', {
        output_index: 1,
        item: { type: 'function_call', call_id: 'k', name: 'ls', arguments: '{"d":"."}' },
      }),
      ev('response.completed', { response: { status: 'completed' } }),
    ]);
    expect(result()).toMatchObject({
      content: 'done text',
      tool_calls: [{ id: 'k', function: { name: 'ls', arguments: '{"d":"."}' } }],
      finish_reason: 'tool_calls',
    });
  });

  test('a stream without its completion event keeps text, and fails when there is nothing', () => {
    expect(run([ev('response.output_text.delta', { delta: 'partial' })]).result()).toEqual({ content: 'partial' });
    const empty = run([ev('response.reasoning_summary_text.delta', { delta: 'only thoughts' })]);
    expect(empty.result).toThrow(ModelStreamError);
    expect(empty.result).toThrow('The Responses stream ended before producing a result');
  });

  test.each([
    [ev('error', { error: { message: 'bad' } }), 'Responses stream error: bad'],
    [ev('response.failed', { response: { error: { message: 'quota' } } }), 'Responses stream failed: quota'],
    [ev('response.failed', {}), 'Responses stream failed: unknown error'],
  ])('error event %s', (event, text) => {
    expect(() => run([event])).toThrow(text);
  });

  test('incomplete answers map to length or incomplete', () => {
    expect(
      parseResponsesBody({
        status: 'incomplete',
        incomplete_details: { reason: 'max_output_tokens' },
        output_text: 'x',
      }).finish_reason,
    ).toBe('length');
    expect(parseResponsesBody({ status: 'incomplete', output: [] }).finish_reason).toBe('incomplete');
  });
});

describe('Responses input', () => {
  test('system text becomes instructions; tool results and calls become items', () => {
    expect(
      toResponsesInput([
        { role: 'system', content: 'rules' },
        { role: 'user', content: 'go', images: [{ url: 'https://i/x.png', detail: 'high' }] },
        {
          role: 'assistant',
          content: '',
          tool_calls: [{ id: 'c', type: 'function', function: { name: 'f', arguments: '' } }],
        },
        { role: 'tool', tool_call_id: 'c', content: 'out' },
      ]),
    ).toEqual({
      instructions: 'rules',
      input: [
        {
          role: 'user',
          content: [
            { type: 'input_text', text: 'go' },
            { type: 'input_image', image_url: 'https://i/x.png', detail: 'high' },
          ],
        },
        { type: 'function_call', call_id: 'c', name: 'f', arguments: '{}' },
        { type: 'function_call_output', call_id: 'c', output: 'out' },
      ],
    });
  });
});
