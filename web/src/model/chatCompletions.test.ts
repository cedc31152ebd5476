import {
  buildChatCompletionsRequest,
  normalizeChatUsage,
  parseChatCompletionsStream,
  toChatMessages,
} from './chatCompletions';
import { ModelStreamError } from './errors';
import { buildResponsesRequest } from './responses';
import type { ModelRequest, StreamDelta, ToolSchema } from './types';

const chunk = (delta: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ choices: [{ index: 0, delta }], ...extra });

function run(events: string[]) {
  const deltas: StreamDelta[] = [];
  const parser = parseChatCompletionsStream((d) => deltas.push(d));
  for (const e of events) if (!parser.feed(e)) break;
  return { deltas, result: () => parser.result() };
}

describe('chat/completions stream', () => {
  test('assembles parallel tool calls split across chunks, with names repeated in every chunk', () => {
    const { deltas, result } = run([
      chunk({ tool_calls: [{ index: 0, id: 'call_a', function: { name: 'read_file', arguments: '{"pa' } }] }),
      chunk({ tool_calls: [{ index: 1, id: 'call_b', function: { name: 'grep', arguments: '' } }] }),
      chunk({ tool_calls: [{ index: 0, function: { name: 'read_file', arguments: 'th":"a"}' } }] }),
      chunk({ tool_calls: [{ index: 1, function: { name: 'grep', arguments: '{"q":1}' } }] }),
      JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] }),
      '[DONE]',
    ]);
    expect(result().tool_calls).toEqual([
      { id: 'call_a', type: 'function', function: { name: 'read_file', arguments: '{"path":"a"}' } },
      { id: 'call_b', type: 'function', function: { name: 'grep', arguments: '{"q":1}' } },
    ]);
    expect(result().finish_reason).toBe('tool_calls');
    expect(deltas.at(-1)).toEqual({ tool: { index: 1, id: 'call_b', name: 'grep', argsSoFar: '{"q":1}' } });
  });

  test('a delta without index but with an id opens a new call; without both it continues the last', () => {
    const { result } = run([
      chunk({ tool_calls: [{ id: 'x1', function: { name: 'a', arguments: '{' } }] }),
      chunk({ tool_calls: [{ function: { arguments: '}' } }] }),
      chunk({ tool_calls: [{ id: 'x2', function: { name: 'b' } }] }),
      '[DONE]',
    ]);
    expect(result().tool_calls?.map((c) => [c.id, c.function.name, c.function.arguments])).toEqual([
      ['x1', 'a', '{}'],
      ['x2', 'b', '{}'],
    ]);
  });

  test('text, reasoning and usage with cache fields', () => {
    const { deltas, result } = run([
      chunk({ reasoning_content: 'think' }),
      chunk({ content: 'Hel' }),
      chunk({ content: 'lo' }),
      JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }] }),
      JSON.stringify({
        choices: [],
        usage: {
          prompt_tokens: 100,
          completion_tokens: 7,
          total_tokens: 107,
          prompt_tokens_details: { cached_tokens: 60 },
        },
      }),
      '[DONE]',
    ]);
    expect(deltas).toEqual([{ reasoning: 'think' }, { text: 'Hel' }, { text: 'lo' }]);
    expect(result()).toEqual({
      content: 'Hello',
      reasoning: 'think',
      finish_reason: 'stop',
      usage: { prompt_tokens: 100, completion_tokens: 7, total_tokens: 107, cache_read_input_tokens: 60 },
    });
  });

  test.each([
    [
      'a finish reason without [DONE] is complete',
      [chunk({ content: 'hi' }), JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }] })],
      null,
    ],
    ['reasoning only, no marker, fails', [chunk({ reasoning_content: 'hmm' })], 'ended before producing a result'],
    [
      'text only inside think blocks fails',
      [chunk({ content: '<think>still thinking' })],
      'ended before producing a result',
    ],
    ['plain text without a marker is kept', [chunk({ content: 'partial answer' })], null],
  ])('%s', (_name, events, failure) => {
    const { result } = run(events as string[]);
    if (failure) {
      expect(result).toThrow(ModelStreamError);
      expect(result).toThrow(failure as string);
    } else expect(result).not.toThrow();
  });

  test('an in-stream error fails with its message', () => {
    expect(() => run([JSON.stringify({ error: { message: 'boom' } })])).toThrow(
      'chat/completions in-stream error: boom',
    );
  });
});

describe('normalizeChatUsage', () => {
  test('maps every cache and cost field and drops the raw ones', () => {
    expect(
      normalizeChatUsage({
        prompt_tokens: 10,
        completion_tokens: 2,
        prompt_cache_hit_tokens: 4,
        prompt_tokens_details: {
          cached_creation_tokens: 3,
          cache_write_tokens: 5,
          image_tokens: 9,
          cache_write_tokens_details: { ttl_12h_tokens: 2 },
        },
        claude_cache_creation_5_m_tokens: 1,
        claude_cache_creation_1_h_tokens: 0,
        cost: '0.25',
      }),
    ).toEqual({
      prompt_tokens: 10,
      completion_tokens: 2,
      cache_read_input_tokens: 4,
      cache_creation_input_tokens: 5,
      cache_creation_5m_input_tokens: 1,
      cache_creation_12h_input_tokens: 2,
      image_input_tokens: 9,
      upstream_cost_usd: 0.25,
    });
    expect(normalizeChatUsage({ cost: -1 })).toEqual({});
  });
});

describe('chat/completions request', () => {
  test('a tool result with two images is followed by one user message with the marker and both images', () => {
    const messages = toChatMessages([
      { role: 'system', content: '  ' },
      { role: 'user', content: 'look' },
      {
        role: 'assistant',
        content: null,
        tool_calls: [{ id: 't1', type: 'function', function: { name: 'shot', arguments: '{}' } }],
      },
      {
        role: 'tool',
        tool_call_id: 't1',
        content: 'two shots',
        images: [{ url: 'data:image/png;base64,AA' }, { url: 'https://x/y.jpg', detail: 'low' }],
      },
      { role: 'assistant', content: 'seen' },
    ]);
    expect(messages.map((m) => m.role)).toEqual(['user', 'assistant', 'tool', 'user', 'assistant']);
    expect(messages[2]).toEqual({ role: 'tool', tool_call_id: 't1', content: 'two shots' });
    expect(messages[3]).toEqual({
      role: 'user',
      content: [
        { type: 'text', text: '[Image returned by the previous tool call (t1)]' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,AA' } },
        { type: 'image_url', image_url: { url: 'https://x/y.jpg', detail: 'low' } },
      ],
    });
  });

  const tool = (name: string): ToolSchema => ({
    type: 'function',
    function: { name, description: `${name} tool`, parameters: { type: 'object' } },
  });
  const request = (tools: ToolSchema[]): ModelRequest => ({
    transport: 'openai',
    apiKey: 'k',
    model: 'm',
    messages: [
      { role: 'system', content: 'static part. dynamic part' },
      { role: 'user', content: 'hi' },
    ],
    tools,
    systemStaticLength: 12,
  });

  test('prompt_cache_key is equal across both OpenAI formats and changes with one more tool', () => {
    const chatKey = buildChatCompletionsRequest(request([tool('a')]), {
      stream: true,
      streamOptions: true,
      promptCacheKey: true,
    }).prompt_cache_key;
    const responsesKey = buildResponsesRequest(request([tool('a')]), {
      stream: true,
      promptCacheKey: true,
    }).prompt_cache_key;
    expect(chatKey).toMatch(/^qv-[0-9a-z]+$/);
    expect(responsesKey).toBe(chatKey);
    const changed = {
      ...request([tool('a')]),
      messages: [{ role: 'system' as const, content: 'static part. other dynamic' }],
    };
    expect(
      buildChatCompletionsRequest(changed, { stream: false, streamOptions: false, promptCacheKey: true })
        .prompt_cache_key,
    ).toBe(chatKey);
    expect(
      buildChatCompletionsRequest(request([tool('a'), tool('b')]), {
        stream: true,
        streamOptions: true,
        promptCacheKey: true,
      }).prompt_cache_key,
    ).not.toBe(chatKey);
  });

  test('body keys, the max-token parameter and the effort', () => {
    const body = buildChatCompletionsRequest(
      {
        ...request([tool('a')]),
        temperature: 0.2,
        maxTokens: 500,
        maxTokensParam: 'max_completion_tokens',
        thinkingEffort: 'high',
      },
      { stream: true, streamOptions: true, promptCacheKey: false },
    );
    expect(Object.keys(body)).toEqual([
      'model',
      'messages',
      'stream',
      'stream_options',
      'tools',
      'tool_choice',
      'temperature',
      'max_completion_tokens',
      'reasoning_effort',
    ]);
    expect(
      buildChatCompletionsRequest(
        { ...request([]), maxTokens: 500, maxTokensParam: 'none' },
        { stream: false, streamOptions: true, promptCacheKey: false },
      ),
    ).not.toHaveProperty('max_tokens');
  });
});
