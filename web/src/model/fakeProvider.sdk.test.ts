import Anthropic from '@anthropic-ai/sdk';
import { GoogleGenAI } from '@google/genai';
import OpenAI from 'openai';
import {
  startModelProvider,
  type FakeTurn,
  type ModelProvider,
  type WireFormat,
} from '../../../tests/fakes/model-provider/server.mjs';
import { parseChatCompletionsStream } from './chatCompletions';
import { parseClaudeStream } from './claudeStream';
import { parseGeminiStream } from './geminiStream';
import { parseResponsesStream } from './responses';
import { readSseStream } from './sse';
import type { StreamParser } from './types';

// The fake provider's streams, read by the official SDKs and by our parsers, must say the same thing.

interface Reading {
  text: string;
  reasoning: string;
  calls: { name: string; args: unknown }[];
  usage: { prompt?: number; completion?: number };
}

const TURN: FakeTurn = {
  reasoning: 'Let me look at both files first.',
  text: 'Reading them now, in parallel.',
  toolCalls: [
    { name: 'read_file', args: { path: 'src/a.ts', limit: 40 } },
    { name: 'read_file', args: { path: 'src/b.ts' } },
  ],
  usage: { input: 120, output: 33, cacheRead: 80 },
  pieces: 4,
};

const PATHS: Record<WireFormat, (p: ModelProvider) => string> = {
  openai: (p) => `${p.url}/v1/chat/completions`,
  responses: (p) => `${p.url}/v1/responses`,
  claude: (p) => `${p.url}/v1/messages`,
  gemini: (p) => `${p.url}/v1beta/models/fake-model:streamGenerateContent?alt=sse`,
};
const PARSERS: Record<WireFormat, () => StreamParser> = {
  openai: () => parseChatCompletionsStream(),
  responses: () => parseResponsesStream(),
  claude: () => parseClaudeStream(),
  gemini: () => parseGeminiStream(),
};

async function ours(provider: ModelProvider, format: WireFormat): Promise<Reading> {
  const response = await fetch(PATHS[format](provider), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model: 'fake-model', stream: true }),
  });
  const answer = await readSseStream(response.body as ReadableStream<Uint8Array>, PARSERS[format]());
  return {
    text: answer.content ?? '',
    reasoning: answer.reasoning ?? '',
    calls: (answer.tool_calls ?? []).map((c) => ({ name: c.function.name, args: JSON.parse(c.function.arguments) })),
    usage: { prompt: answer.usage?.prompt_tokens, completion: answer.usage?.completion_tokens },
  };
}

async function openaiChat(provider: ModelProvider): Promise<Reading> {
  const client = new OpenAI({
    apiKey: 'test',
    baseURL: `${provider.url}/v1`,
    maxRetries: 0,
    dangerouslyAllowBrowser: true,
  });
  const stream = await client.chat.completions.create({
    model: 'fake-model',
    messages: [{ role: 'user', content: 'hi' }],
    stream: true,
    stream_options: { include_usage: true },
  });
  const reading: Reading = { text: '', reasoning: '', calls: [], usage: {} };
  const args: string[] = [];
  for await (const chunk of stream) {
    const delta = chunk.choices[0]?.delta as
      (OpenAI.Chat.Completions.ChatCompletionChunk.Choice.Delta & { reasoning_content?: string }) | undefined;
    reading.text += delta?.content ?? '';
    reading.reasoning += delta?.reasoning_content ?? '';
    for (const call of delta?.tool_calls ?? []) {
      if (call.function?.name) reading.calls[call.index] = { name: call.function.name, args: undefined };
      args[call.index] = (args[call.index] ?? '') + (call.function?.arguments ?? '');
    }
    if (chunk.usage) reading.usage = { prompt: chunk.usage.prompt_tokens, completion: chunk.usage.completion_tokens };
  }
  reading.calls.forEach((call, i) => (call.args = JSON.parse(args[i] ?? '{}')));
  return reading;
}

async function openaiResponses(provider: ModelProvider): Promise<Reading> {
  const client = new OpenAI({
    apiKey: 'test',
    baseURL: `${provider.url}/v1`,
    maxRetries: 0,
    dangerouslyAllowBrowser: true,
  });
  const stream = client.responses.stream({ model: 'fake-model', input: 'hi' });
  let reasoning = '';
  stream.on('response.reasoning_summary_text.delta', (event) => (reasoning += event.delta));
  const final = await stream.finalResponse();
  const calls = final.output.flatMap((item) =>
    item.type === 'function_call' ? [{ name: item.name, args: JSON.parse(item.arguments) }] : [],
  );
  return {
    text: final.output_text,
    reasoning,
    calls,
    usage: { prompt: final.usage?.input_tokens, completion: final.usage?.output_tokens },
  };
}

async function anthropic(provider: ModelProvider): Promise<Reading> {
  const client = new Anthropic({ apiKey: 'test', baseURL: provider.url, maxRetries: 0, dangerouslyAllowBrowser: true });
  const message = await client.messages
    .stream({ model: 'fake-model', max_tokens: 100, messages: [{ role: 'user', content: 'hi' }] })
    .finalMessage();
  const reading: Reading = { text: '', reasoning: '', calls: [], usage: {} };
  for (const block of message.content) {
    if (block.type === 'text') reading.text += block.text;
    else if (block.type === 'thinking') reading.reasoning += block.thinking;
    else if (block.type === 'tool_use') reading.calls.push({ name: block.name, args: block.input });
  }
  const u = message.usage;
  reading.usage = {
    prompt: u.input_tokens + (u.cache_read_input_tokens ?? 0) + (u.cache_creation_input_tokens ?? 0),
    completion: u.output_tokens,
  };
  return reading;
}

async function gemini(provider: ModelProvider): Promise<Reading> {
  const client = new GoogleGenAI({ apiKey: 'test', httpOptions: { baseUrl: provider.url, apiVersion: 'v1beta' } });
  const stream = await client.models.generateContentStream({ model: 'fake-model', contents: 'hi' });
  const reading: Reading = { text: '', reasoning: '', calls: [], usage: {} };
  for await (const chunk of stream) {
    for (const part of chunk.candidates?.[0]?.content?.parts ?? []) {
      if (part.functionCall) reading.calls.push({ name: part.functionCall.name ?? '', args: part.functionCall.args });
      else if (part.thought) reading.reasoning += part.text ?? '';
      else reading.text += part.text ?? '';
    }
    const m = chunk.usageMetadata;
    if (m)
      reading.usage = {
        prompt: m.promptTokenCount,
        completion: (m.candidatesTokenCount ?? 0) + (m.thoughtsTokenCount ?? 0),
      };
  }
  return reading;
}

const SDK_READERS: Record<WireFormat, (p: ModelProvider) => Promise<Reading>> = {
  openai: openaiChat,
  responses: openaiResponses,
  claude: anthropic,
  gemini,
};

describe('fake provider streams read by the official SDKs', () => {
  let provider: ModelProvider;
  beforeEach(async () => {
    provider = await startModelProvider();
  });
  afterEach(async () => {
    await provider.close();
  });

  test.each(['openai', 'responses', 'claude', 'gemini'] as WireFormat[])(
    '%s: SDK and our parser read the same turn',
    async (format) => {
      provider.enqueue({ turn: TURN }, { turn: TURN });
      const sdk = await SDK_READERS[format](provider);
      const mine = await ours(provider, format);
      expect(provider.requests.map((r) => [r.format, r.stream])).toEqual([
        [format, true],
        [format, true],
      ]);
      expect(mine).toEqual(sdk);
      expect(mine.text).toBe(TURN.text);
      expect(mine.reasoning).toBe(TURN.reasoning);
      expect(mine.calls).toEqual(TURN.toolCalls?.map((c) => ({ name: c.name, args: c.args })));
      expect(mine.usage).toEqual({ prompt: 200, completion: 33 });
    },
  );
});
