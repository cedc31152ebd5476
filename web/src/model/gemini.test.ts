import { ModelStreamError } from './errors';
import { buildGeminiRequest, toGeminiContents } from './geminiRequest';
import { parseGeminiBody, parseGeminiStream } from './geminiStream';
import type { StreamDelta } from './types';

function run(chunks: unknown[]) {
  const deltas: StreamDelta[] = [];
  const parser = parseGeminiStream((d) => deltas.push(d));
  for (const c of chunks) parser.feed(JSON.stringify(c));
  return { deltas, result: () => parser.result() };
}

const parts = (list: unknown[], extra: Record<string, unknown> = {}) => ({
  candidates: [{ content: { role: 'model', parts: list }, ...extra }],
});

describe('Gemini stream', () => {
  test('thoughts, text, parallel calls, usage and credits', () => {
    const { deltas, result } = run([
      parts([{ text: 'ponder', thought: true }]),
      parts([{ text: 'Hi ' }, { text: 'there' }]),
      parts(
        [{ functionCall: { id: 'g1', name: 'ls', args: { d: '.' } } }, { functionCall: { name: 'cat', args: {} } }],
        { finishReason: 'STOP' },
      ),
      {
        usageMetadata: {
          promptTokenCount: 12,
          candidatesTokenCount: 3,
          thoughtsTokenCount: 2,
          totalTokenCount: 17,
          cachedContentTokenCount: 4,
        },
      },
      { type: 'zentaro_credits', usage: { credits: 1.5 } },
    ]);
    expect(deltas).toEqual([{ reasoning: 'ponder' }, { text: 'Hi ' }, { text: 'there' }]);
    const answer = result();
    expect(answer).toMatchObject({
      content: 'Hi there',
      reasoning: 'ponder',
      finish_reason: 'tool_calls',
      usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17, cache_read_input_tokens: 4, credits: 1.5 },
    });
    expect(answer.tool_calls?.[0]).toEqual({
      id: 'g1',
      type: 'function',
      function: { name: 'ls', arguments: '{"d":"."}' },
    });
    expect(answer.tool_calls?.[1]?.id).toMatch(/^gemini-call-[0-9a-z]+-\d+$/);
  });

  test.each([
    [
      'a thought with STOP returns no text and no error',
      [parts([{ text: 't', thought: true }], { finishReason: 'STOP' })],
      null,
    ],
    [
      'a thought without a finish reason fails',
      [parts([{ text: 't', thought: true }])],
      'The Gemini stream ended before producing a result (thinking only: no text, tool call, or finish marker)',
    ],
    [
      'a malformed call fails with the finish message',
      [parts([], { finishReason: 'MALFORMED_FUNCTION_CALL', finishMessage: 'bad args' })],
      'Gemini returned a malformed tool call (MALFORMED_FUNCTION_CALL): bad args',
    ],
  ])('%s', (_name, chunks, failure) => {
    const { result } = run(chunks as unknown[]);
    if (failure) {
      expect(result).toThrow(ModelStreamError);
      expect(result).toThrow(failure as string);
    } else expect(result()).toMatchObject({ content: null, finish_reason: 'stop' });
  });

  test('a blocked prompt is refused, not retried as a stream error', () => {
    const { result } = run([{ promptFeedback: { blockReason: 'SAFETY' } }]);
    expect(result).toThrow('Gemini refused this request (SAFETY)');
    expect(result).not.toThrow(ModelStreamError);
    expect(() => parseGeminiBody({ promptFeedback: { blockReason: 'OTHER', blockReasonMessage: 'no.' } })).toThrow(
      'Gemini refused this request (OTHER) no.',
    );
  });

  test('an error chunk fails the stream', () => {
    expect(() => run([{ error: { code: 500, message: 'internal' } }])).toThrow('Gemini stream error: internal');
  });
});

describe('Gemini request', () => {
  test('tool results group into one user content; a following user text starts another', () => {
    const { contents } = toGeminiContents([
      {
        role: 'assistant',
        content: '',
        tool_calls: [
          { id: 'a', type: 'function', function: { name: 'ls', arguments: '' } },
          { id: 'b', type: 'function', function: { name: 'cat', arguments: '[1]' } },
        ],
      },
      { role: 'tool', tool_call_id: 'a', content: 'one', images: [{ url: 'data:image/bmp;base64,Qk0=' }] },
      { role: 'tool', tool_call_id: 'b', content: 'two' },
      { role: 'user', content: 'next' },
    ]);
    expect(contents).toEqual([
      {
        role: 'model',
        parts: [
          { functionCall: { name: 'ls', args: {}, id: 'a' }, thoughtSignature: 'skip_thought_signature_validator' },
          { functionCall: { name: 'cat', args: {}, id: 'b' }, thoughtSignature: 'skip_thought_signature_validator' },
        ],
      },
      {
        role: 'user',
        parts: [
          { functionResponse: { name: 'ls', id: 'a', response: { result: 'one' } } },
          { functionResponse: { name: 'cat', id: 'b', response: { result: 'two' } } },
        ],
      },
      {
        role: 'user',
        parts: [
          { text: '[Image returned by the previous tool call (a)]' },
          { inlineData: { mimeType: 'image/bmp', data: 'Qk0=' } },
          { text: 'next' },
        ],
      },
    ]);
  });

  test.each([
    ['high', true, { includeThoughts: true, thinkingLevel: 'high' }],
    ['xhigh', true, { includeThoughts: true, thinkingLevel: 'high' }],
    ['none', false, undefined],
    [undefined, true, { includeThoughts: true }],
  ])('effort %s gives thinkingConfig %j', (effort, includeThoughts, expected) => {
    const body = buildGeminiRequest({
      messages: [{ role: 'user', content: 'q' }],
      includeThoughts,
      reasoningEffort: effort,
    });
    expect((body.generationConfig as Record<string, unknown> | undefined)?.thinkingConfig).toEqual(expected);
  });
});
