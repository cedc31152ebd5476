import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { modelTransportConfig } from '../transportConfig';
import { createModelTransport } from '../transport';
import { gatewayTransportParts } from './index';
import { GatewayStore } from './store';

// The gateway store against the real native commands of the test host: routes and keys in the
// native registry, documents through the key-value store, calls through the native model fetch.

if (!cmdHostAvailable) console.warn(`[gateway store e2e] skipped: ${cmdHostSkipReason}`);

/** The model road over a gateway store alone, as the root builds it over the page's. */
function roadOver(store: GatewayStore) {
  const service = {
    openaiBase(): string {
      throw new Error('The service environment is not configured yet');
    },
  };
  return createModelTransport(modelTransportConfig({ service, ...gatewayTransportParts(store) }));
}

describe.skipIf(!cmdHostAvailable)('gateway store over qv-cmd-host', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let relay: RelayGateway;
  let store: GatewayStore;

  beforeEach(async () => {
    relay = await startRelayGateway({
      models: {
        'gpt-5': { usage: { input: 1000, output: 100 } },
        'claude-sonnet-4-5': { formats: ['openai', 'claude'] },
      },
    });
    host = new CmdHost();
    host.attach();
    store = new GatewayStore({ probeRetryDelayMs: 0, userRecord: () => ({ settings: { cnyToCreditsRate: 20000 } }) });
  }, 60_000);
  afterEach(async () => {
    store.dispose();
    await host.close();
    await relay.close();
  }, 60_000);

  it('creates, probes and meters a streamed call; the key never leaves the native half', async () => {
    const view = await store.createGateway({ baseUrl: relay.url, key: relay.state.key, waitForProbe: true });
    expect(view).toMatchObject({ id: '127-0-0-1', key: { present: true }, kind: 'newapi' });
    expect(view.models.find((m) => m.id === 'gpt-5')?.capRev).toBe(2);
    const deltas: string[] = [];
    const answer = await roadOver(store).sendWithRetry({
      transport: 'openai',
      apiKey: 'gateway:127-0-0-1',
      model: 'gpt-5',
      messages: [{ role: 'user', content: 'hi' }],
      onDelta: (d) => {
        if ('text' in d) deltas.push(d.text);
      },
    });
    expect(answer.content).toBe('ok');
    expect(deltas.join('')).toBe('ok');
    expect(answer.usage).toMatchObject({ cost_usd: 0.0042, estimated: true });
    const chat = relay.requests.filter(
      (r) => r.path === '/v1/chat/completions' && r.body?.stream === true && r.body?.model === 'gpt-5',
    );
    expect(chat.at(-1)?.headers.authorization).toBe(`Bearer ${relay.state.key}`);
    await store.flush();
    const dataDir = join(host.home, '.local/share/com.tarvell.quorvik');
    expect(existsSync(join(dataDir, 'gateways.json'))).toBe(true);
    const saved = JSON.parse(readFileSync(join(dataDir, 'gateways.json'), 'utf8')) as { gateways: { id: string }[] };
    expect(saved.gateways.map((g) => g.id)).toEqual(['127-0-0-1']);
    expect(readFileSync(join(dataDir, 'gateways.json'), 'utf8')).not.toContain(relay.state.key);
    expect(JSON.parse(readFileSync(join(dataDir, 'gateway-ledger.json'), 'utf8')).entries).toHaveLength(1);
  });

  it('leaves no key behind when the upstream rejects it', async () => {
    await expect(store.createGateway({ baseUrl: relay.url, key: 'sk-wrong' })).rejects.toThrow(
      /^The upstream rejected the key/,
    );
    expect(await host.call('gateway_key_status', { kind: 'json', args: { id: '127-0-0-1' } })).toMatchObject({
      present: false,
    });
    expect(store.list()).toEqual([]);
  });
});
