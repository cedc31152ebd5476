import { sendWithRetry } from '../transport';
import { modelTransportConfig, type TransportConfig } from '../transportConfig';
import { NO_GATEWAYS } from '../testing/noGateways';
import type { WireFormat } from '../types';
import { md5Hex } from './md5';
import { RuntimeTokens } from './runtimeTokens';
import { startServiceFixture, type FakeService } from './testing/fakeService';
import type { ApiClient } from './client';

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

// The service's model gateway of the fake: every wire format streams with a runtime token, and
// an unknown token is refused with 401.

let fake: FakeService;
let api: ApiClient;
let tokens: RuntimeTokens;

beforeAll(async () => {
  const fixture = await startServiceFixture();
  fake = fixture.fake;
  api = fixture.client();
  await api.login('user@example.com', md5Hex('secret'));
  tokens = new RuntimeTokens({ platform: async () => 'linux', deviceId: () => 'gw-test' });
});
afterAll(() => fake.close());
beforeEach(() =>
  configure({
    service: { openaiBase: () => fake.openaiBase },
    delay: async () => undefined,
    settings: () => ({}),
  }),
);
afterEach(() => resetConfig());

test.each(['openai', 'responses', 'claude', 'gemini'] as WireFormat[])(
  '%s streams through the gateway with the runtime token',
  async (format) => {
    const token = await tokens.resolve(api, 'default');
    fake.provider.enqueue({ turn: { text: `hello over ${format}`, usage: { input: 3, output: 4 } } });
    const deltas: string[] = [];
    const answer = await sendWithRetry(config, {
      transport: format,
      apiKey: token,
      model: 'gpt-fake',
      messages: [{ role: 'user', content: 'hi' }],
      onDelta: (delta) => {
        if ('text' in delta) deltas.push(delta.text);
      },
    });
    expect(answer.content).toBe(`hello over ${format}`);
    expect(deltas.join('')).toBe(`hello over ${format}`);
    const last = fake.requests.at(-1)!;
    expect(last.path.startsWith('/v1')).toBe(true);
  },
);

test('an unknown token is refused with 401 and the re-authentication hook renews it', async () => {
  const stale = 'rk-not-issued';
  fake.provider.enqueue({ turn: { text: 'renewed' } });
  const before = fake.requestsTo('/user/device/token').length;
  const answer = await sendWithRetry(
    config,
    {
      transport: 'openai',
      apiKey: stale,
      model: 'gpt-fake',
      messages: [{ role: 'user', content: 'hi' }],
      onDelta: () => undefined,
    },
    { onAuthExpired: () => new RuntimeTokens().renew(api, 'claude-code-max') },
  );
  expect(answer.content).toBe('renewed');
  expect(fake.requestsTo('/user/device/token')).toHaveLength(before + 1);
});
