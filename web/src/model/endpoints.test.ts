import { resolveModelEndpoints } from './endpoints';
import { GatewayUnavailableError } from './errors';
import { configureModelTransport, resetModelTransportConfig, type GatewayRecord } from './transportConfig';

const gateway = (over: Partial<GatewayRecord>): GatewayRecord => ({
  id: 'acme',
  name: 'Acme AI',
  enabled: true,
  openaiEndpoint: 'https://acme.example/v1/',
  auth: (format) => (format === 'claude' ? 'x-api-key' : 'bearer'),
  ...over,
});

afterEach(() => resetModelTransportConfig());

describe('resolveModelEndpoints', () => {
  test('a service token goes to the service base with its token and the credits header', () => {
    configureModelTransport({ service: { openaiBase: () => 'https://api.example/v1//' } });
    const set = resolveModelEndpoints('rt-1');
    expect([set.openaiBase, set.claudeBase, set.geminiRoot, set.official, set.gatewayId]).toEqual([
      'https://api.example/v1',
      'https://api.example/v1',
      'https://api.example',
      true,
      undefined,
    ]);
    expect(set.headers('gemini')).toEqual({ Authorization: 'Bearer rt-1', 'X-Include-Credits': '1' });
  });

  test.each([
    [{}, ['https://acme.example/v1', 'https://acme.example/v1', 'https://acme.example']],
    [
      { claudeEndpoint: 'https://acme.example/anthropic/', geminiEndpoint: 'https://g.acme.example' },
      ['https://acme.example/v1', 'https://acme.example/anthropic', 'https://g.acme.example'],
    ],
  ])('a gateway key uses the gateway endpoints %j', (over, bases) => {
    configureModelTransport({ gateways: { get: (id) => (id === 'acme' ? gateway(over) : undefined) } });
    const set = resolveModelEndpoints('gateway:acme');
    expect([set.openaiBase, set.claudeBase, set.geminiRoot]).toEqual(bases);
    expect(set.official).toBe(false);
    expect(set.headers('claude')).toEqual({
      'x-qv-gateway': 'acme',
      'x-qv-gateway-auth': 'x-api-key',
      'anthropic-version': '2023-06-01',
    });
    expect(set.headers('openai')).toEqual({ 'x-qv-gateway': 'acme', 'x-qv-gateway-auth': 'bearer' });
  });

  test('a turned-off gateway fails before any send; a key outside the id rules is a service token', () => {
    configureModelTransport({
      gateways: { get: () => gateway({ enabled: false }) },
      service: { openaiBase: () => 'https://api.example/v1' },
    });
    expect(() => resolveModelEndpoints('gateway:acme')).toThrow(GatewayUnavailableError);
    expect(() => resolveModelEndpoints('gateway:acme')).toThrow(
      'The third-party group "Acme AI" is turned off. Turn it on in Settings, or pick another group.',
    );
    expect(resolveModelEndpoints('gateway:Not_Valid').official).toBe(true);
  });
});
