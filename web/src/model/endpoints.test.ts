import { resolveModelEndpoints } from './endpoints';
import { GatewayUnavailableError } from './errors';
import { type GatewayRecord, modelTransportConfig, type TransportConfig } from './transportConfig';
import { NO_GATEWAYS } from './testing/noGateways';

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

const gateway = (over: Partial<GatewayRecord>): GatewayRecord => ({
  id: 'acme',
  name: 'Acme AI',
  enabled: true,
  openaiEndpoint: 'https://acme.example/v1/',
  auth: (format) => (format === 'claude' ? 'x-api-key' : 'bearer'),
  ...over,
});

afterEach(() => resetConfig());

describe('resolveModelEndpoints', () => {
  test('a service token goes to the service base with its token and the credits header', () => {
    configure({ service: { openaiBase: () => 'https://api.example/v1//' } });
    const set = resolveModelEndpoints(config, 'rt-1');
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
    configure({ gateways: { get: (id) => (id === 'acme' ? gateway(over) : undefined) } });
    const set = resolveModelEndpoints(config, 'gateway:acme');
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
    configure({
      gateways: { get: () => gateway({ enabled: false }) },
      service: { openaiBase: () => 'https://api.example/v1' },
    });
    expect(() => resolveModelEndpoints(config, 'gateway:acme')).toThrow(GatewayUnavailableError);
    expect(() => resolveModelEndpoints(config, 'gateway:acme')).toThrow(
      'The third-party group "Acme AI" is turned off. Turn it on in Settings, or pick another group.',
    );
    expect(resolveModelEndpoints(config, 'gateway:Not_Valid').official).toBe(true);
  });
});
