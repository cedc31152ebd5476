import { buildClaudeRequest, claudeMaxTokens, fromClaudeMessage, thinkingBudget } from './claudeRequest';
import { stripImages, toClaudeImageBlocks, toGeminiImageParts, imageMimeFromUrl } from './images';
import type { ChatMessage, JsonObject } from './types';

const base = { model: 'claude-x', stream: true } as const;
const user = (content: string): ChatMessage => ({ role: 'user', content });

describe('Anthropic request', () => {
  test('consecutive tool results join one user message; an assistant with text and two calls is three blocks', () => {
    const body = buildClaudeRequest({
      ...base,
      messages: [
        user('q'),
        {
          role: 'assistant',
          content: 'doing',
          tool_calls: [
            { id: 'a', type: 'function', function: { name: 'f', arguments: '[1,2]' } },
            { id: 'b', type: 'function', function: { name: 'g', arguments: 'not json' } },
          ],
        },
        { role: 'tool', tool_call_id: 'a', content: 'r1' },
        { role: 'tool', tool_call_id: 'b', content: 'r2' },
        user('more'),
      ],
    });
    const messages = body.messages as { role: string; content: JsonObject[] }[];
    expect(messages.map((m) => [m.role, m.content.map((b) => b.type)])).toEqual([
      ['user', ['text']],
      ['assistant', ['text', 'tool_use', 'tool_use']],
      ['user', ['tool_result', 'tool_result', 'text']],
    ]);
    expect(messages[1]?.content.slice(1).map((b) => b.input)).toEqual([{}, {}]);
    expect(messages[2]?.content[2]?.cache_control).toEqual({ type: 'ephemeral' });
  });

  test.each([
    ['static length at the separator gives two marked blocks', 'part one'.length + 2, '1h', 2],
    ['static length 0 gives one block', 0, '5m', 1],
    ['static length not shorter than the text gives one block', 999, '5m', 1],
  ])('%s', (_name, staticLength, ttl, blocks) => {
    const body = buildClaudeRequest({
      ...base,
      messages: [{ role: 'system', content: ' part one ' }, { role: 'system', content: 'part two' }, user('q')],
      tools: [
        { type: 'function', function: { name: 't1', parameters: {} } },
        { type: 'function', function: { name: 't2', parameters: {} } },
      ],
      systemStaticLength: staticLength as number,
      cacheTtl: ttl as string,
    });
    const system = body.system as JsonObject[];
    const control = ttl === '1h' ? { type: 'ephemeral', ttl: '1h' } : { type: 'ephemeral' };
    expect(system).toHaveLength(blocks as number);
    expect(system.map((b) => b.text).join('')).toBe('part one\n\npart two');
    for (const block of system) expect(block.cache_control).toEqual(control);
    const tools = body.tools as JsonObject[];
    expect(tools[0]).not.toHaveProperty('cache_control');
    expect(tools[1]?.cache_control).toEqual(control);
  });

  test.each([
    // [effort, maxTokens, ceiling, budget, max_tokens]
    ['high', 4000, undefined, 2000, 4000],
    ['high', 32000, undefined, 16000, 32000],
    ['high', 1500, undefined, 1024, 2048],
    ['low', undefined, 500, 2048, 32000],
    ['unknown', undefined, 64000, 8192, 64000],
  ])(
    'enabled thinking, effort %s, max_tokens %s, ceiling %s: budget %i, max_tokens %i',
    (effort, maxTokens, ceiling, budget, max) => {
      const body = buildClaudeRequest({
        ...base,
        messages: [user('q')],
        temperature: 0.5,
        maxTokens,
        maxOutputCeiling: ceiling,
        thinkingEffort: effort,
        thinkingShape: 'enabled',
      });
      expect(body.thinking).toEqual({ type: 'enabled', budget_tokens: budget });
      expect(body.max_tokens).toBe(max);
      expect(body).not.toHaveProperty('temperature');
    },
  );

  test('other shapes send adaptive thinking with the effort; no effort sends the temperature', () => {
    const adaptive = buildClaudeRequest({
      ...base,
      messages: [user('q')],
      thinkingEffort: 'max',
      thinkingShape: 'adaptive',
      temperature: 1,
    });
    expect(adaptive).toMatchObject({
      thinking: { type: 'adaptive', display: 'summarized' },
      output_config: { effort: 'max' },
    });
    expect(adaptive).not.toHaveProperty('temperature');
    expect(buildClaudeRequest({ ...base, messages: [user('q')], temperature: 0.3 }).temperature).toBe(0.3);
    expect([thinkingBudget('medium', 100000), claudeMaxTokens(500), claudeMaxTokens(1024)]).toEqual([
      8192, 32000, 1024,
    ]);
  });

  test('a bmp-only tool result keeps its text and sends no image to Anthropic, but inline to Gemini', () => {
    const bmp = [{ url: 'data:image/bmp;base64,Qk0=' }];
    const body = buildClaudeRequest({
      ...base,
      messages: [{ role: 'tool', tool_call_id: 't', content: 'shot taken', images: bmp }],
    });
    expect(body.messages).toEqual([
      {
        role: 'user',
        content: [
          { type: 'tool_result', tool_use_id: 't', content: 'shot taken', cache_control: { type: 'ephemeral' } },
        ],
      },
    ]);
    expect(toGeminiImageParts(bmp)).toEqual([{ inlineData: { mimeType: 'image/bmp', data: 'Qk0=' } }]);
  });
});

describe('image adapters', () => {
  test('Anthropic blocks by media type and scheme', () => {
    expect(
      toClaudeImageBlocks([
        { url: ' data:image/png;base64,iVBO ' },
        { url: 'HTTPS://x/y.gif' },
        { url: 'ftp://x/y.png' },
        { url: 'data:image/tiff;base64,AA' },
      ]),
    ).toEqual([
      { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBO' } },
      { type: 'image', source: { type: 'url', url: 'HTTPS://x/y.gif' } },
    ]);
  });

  test.each([
    ['https://a/b.JPG?x=1', 'image/jpeg'],
    ['https://a/b.webp#frag', 'image/webp'],
    ['https://a/b.heic', 'image/heic'],
    ['https://a/b.svg', 'image/png'],
    ['https://a/b', 'image/png'],
  ])('mime of %s is %s', (url, mime) => expect(imageMimeFromUrl(url)).toBe(mime));

  test('stripImages writes the alt texts in place of images', () => {
    const [withText, bare] = stripImages([
      { role: 'user', content: 'see', images: [{ url: 'a' }, { url: 'b' }] },
      { role: 'user', content: '', images: [{ url: 'c', alt: '[image 1 uploaded by the user]' }] },
    ]);
    expect(withText).toEqual({
      role: 'user',
      content: 'see\n[image omitted] [image omitted] (the current model does not support images)',
    });
    expect(bare?.content).toBe('[image 1 uploaded by the user] (the current model does not support images)');
  });
});

describe('non-streamed Anthropic answer', () => {
  test('end_turn with cache reads', () => {
    expect(
      fromClaudeMessage({
        stop_reason: 'end_turn',
        content: [{ type: 'text', text: 'hi' }],
        usage: {
          input_tokens: 10,
          cache_read_input_tokens: 90,
          output_tokens: 5,
          cache_creation: { ephemeral_5m_input_tokens: 0, ephemeral_1h_input_tokens: 3 },
        },
      }),
    ).toEqual({
      content: 'hi',
      finish_reason: 'stop',
      usage: {
        prompt_tokens: 100,
        completion_tokens: 5,
        total_tokens: 105,
        cache_read_input_tokens: 90,
        cache_creation_1h_input_tokens: 3,
      },
    });
  });
});
