import { startModelProvider, type ModelProvider } from '../../../tests/fakes/model-provider/server.mjs';
import { sendWithRetry } from './transport';
import { modelTransportConfig, type TransportConfig } from './transportConfig';
import { NO_GATEWAYS } from './testing/noGateways';
import type { ChatMessage } from './types';

// The model road's configuration of each case, built as the root builds the page's.
const unsetService = {
  openaiBase(): string {
    throw new Error('The service environment is not configured yet');
  },
};
const freshConfig = (): TransportConfig => modelTransportConfig({ service: unsetService, gateways: NO_GATEWAYS });
let config = freshConfig();
const configure = (patch: Partial<TransportConfig>) => void (config = { ...config, ...patch });
const resetConfig = () => void (config = freshConfig());

let provider: ModelProvider;
beforeEach(async () => {
  provider = await startModelProvider();
  configure({
    service: { openaiBase: () => `${provider.url}/v1` },
    delay: async () => undefined,
    settings: () => ({}),
  });
});
afterEach(async () => {
  resetConfig();
  await provider.close();
});

describe('fake model provider', () => {
  test('scripts a multi-step turn: a tool call, then the answer that reads the tool result', async () => {
    provider.enqueue(
      { turn: { toolCalls: [{ id: 'c1', name: 'read_file', args: { path: 'README.md' } }] } },
      {
        respond: (req) => {
          const tool = (req.body.messages as { role: string; content: string }[]).find((m) => m.role === 'tool');
          return { turn: { text: `The file says: ${tool?.content ?? 'nothing'}` } };
        },
      },
    );
    const messages: ChatMessage[] = [{ role: 'user', content: 'What is in the README?' }];
    const first = await sendWithRetry(config, {
      transport: 'openai',
      apiKey: 't',
      model: 'm',
      messages,
      onDelta: () => undefined,
    });
    messages.push(
      { role: 'assistant', content: first.content, tool_calls: first.tool_calls },
      { role: 'tool', tool_call_id: 'c1', content: 'hello world' },
    );
    const second = await sendWithRetry(config, {
      transport: 'openai',
      apiKey: 't',
      model: 'm',
      messages,
      onDelta: () => undefined,
    });
    expect(second.content).toBe('The file says: hello world');
    expect(provider.pending()).toBe(0);
  });

  test('can be scripted and inspected over HTTP when run on its own', async () => {
    const scripted = await fetch(`${provider.url}/__script`, {
      method: 'POST',
      body: JSON.stringify([{ status: 429, json: { error: { message: 'slow down' } } }]),
    });
    expect(scripted.status).toBe(204);
    const answer = await fetch(`${provider.url}/v1/chat/completions`, {
      method: 'POST',
      body: JSON.stringify({ model: 'm', stream: false }),
    });
    expect([answer.status, await answer.json()]).toEqual([429, { error: { message: 'slow down' } }]);
    const seen = (await (await fetch(`${provider.url}/__requests`)).json()) as { path: string; format: string }[];
    expect(seen.map((r) => [r.path, r.format])).toEqual([['/v1/chat/completions', 'openai']]);
  });

  test('an unknown path answers 404 JSON', async () => {
    const answer = await fetch(`${provider.url}/v2/nothing`, { method: 'POST', body: '{}' });
    expect(answer.status).toBe(404);
  });
});
