import {
  maxTokensParamOf,
  outputRoom,
  parseOutputLimitError,
  requiresExplicitMaxTokens,
  resolveMaxOutput,
} from './outputLimits';

describe('parseOutputLimitError', () => {
  test.each([
    ['max_tokens: 40000 > 32768, which is the maximum', 40000, { kind: 'ceiling', limit: 32768 }],
    ['supported range is from 1 (inclusive) to 8193 (exclusive)', 16000, { kind: 'ceiling', limit: 8192 }],
    ['max_tokens: 40000 > 200', 40000, undefined],
    ['This model supports at most 4096 completion tokens', undefined, { kind: 'ceiling', limit: 4096 }],
    ['max_tokens 限制数值范围 [1, 8192]', 16384, { kind: 'ceiling', limit: 8192 }],
    ['escaped: expected a value \\u003c= 16384', 20000, { kind: 'ceiling', limit: 16384 }],
    ['Input should be: expected a value <= 16384', 20000, { kind: 'ceiling', limit: 16384 }],
    ['valid range of max_tokens is [1, 65536]', 32000, undefined],
    [
      "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",
      100,
      { kind: 'param', use: 'max_completion_tokens' },
    ],
    [
      'maximum context length is 128000 tokens. However, you requested 130000 tokens (120000 in the messages, 10000 in the completion)',
      10000,
      { kind: 'window', window: 128000, room: 5440 },
    ],
    [
      'maximum context length is 128000 tokens. However, you requested 135000 tokens (125000 in the messages, 10000 in the completion)',
      10000,
      undefined,
    ],
    ['maximum context length is 128000 tokens and your request has 120000 input tokens', 5000, undefined],
    ['exceed context limit: 100000 + 32000 > 131072', 32000, { kind: 'window', window: 131072, room: 28450 }],
    ['exceed context limit: 100000 + 32000 > 131072', undefined, undefined],
  ])('%s (current %s)', (message, current, expected) => {
    expect(parseOutputLimitError(message, current)).toEqual(expected);
  });
});

describe('resolveMaxOutput', () => {
  test.each([
    [
      'claude without ceiling gets the default',
      { transport: 'claude', model: 'x' },
      { value: 32000, ceiling: 0, source: 'default', fitted: false },
    ],
    [
      'user limit clamped to a probed ceiling',
      {
        transport: 'openai',
        model: 'gpt',
        requested: 8000,
        cap: { by_format: { openai: { max_output_check: 'enforced', max_output_tokens: 4096 } } },
      },
      { value: 4096, ceiling: 4096, source: 'user', fitted: false },
    ],
    [
      'doubao on chat/completions gets the default',
      { transport: 'openai', model: 'vendor/Doubao-pro' },
      { value: 32000, ceiling: 0, source: 'default', fitted: false },
    ],
    [
      'gpt without ceiling sends nothing',
      { transport: 'openai', model: 'gpt-5' },
      { ceiling: 0, source: 'default', fitted: false },
    ],
    [
      'a family ceiling is not sent unless needed',
      { transport: 'openai', model: 'gpt-5', cap: { max_output_tokens: 64000, max_output_source: 'family' } },
      { ceiling: 64000, source: 'family', fitted: false },
    ],
    [
      'a stored ceiling is sent',
      { transport: 'responses', model: 'gpt-5', cap: { max_output_tokens: 64000, max_output_source: 'whatever' } },
      { value: 64000, ceiling: 64000, source: 'stored', fitted: false },
    ],
    [
      'a registry-rejected ceiling is not used for claude',
      {
        transport: 'claude',
        model: 'c',
        cap: {
          max_output_tokens: 128000,
          max_output_source: 'official',
          by_format: { claude: { max_output_check: 'registry_rejected' } },
        },
      },
      { value: 32000, ceiling: 128000, source: 'default', fitted: false },
    ],
    [
      'fitted into the window',
      { transport: 'claude', model: 'c', window: 128000, inputTokens: 120000 },
      { value: 5440, ceiling: 0, source: 'default', fitted: true },
    ],
    [
      'fitted value never below 4096',
      { transport: 'claude', model: 'c', window: 128000, inputTokens: 125000 },
      { value: 4096, ceiling: 0, source: 'default', fitted: true },
    ],
  ])('%s', (_name, input, expected) => {
    expect(resolveMaxOutput(input as Parameters<typeof resolveMaxOutput>[0])).toEqual(expected);
  });

  test('helpers', () => {
    expect(outputRoom(128000, 120000)).toBe(5440);
    expect(requiresExplicitMaxTokens('openai', 'anthropic/claude-3')).toBe(true);
    expect(
      maxTokensParamOf({
        max_tokens_param: 'none',
        by_format: { openai: { max_tokens_param: 'max_completion_tokens' } },
      }),
    ).toBe('max_completion_tokens');
    expect(maxTokensParamOf({ max_tokens_param: 'other' })).toBe('max_tokens');
  });
});
