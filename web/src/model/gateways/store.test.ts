import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { modelTransportConfig } from '../transportConfig';
import { createModelTransport } from '../transport';
import { gatewayTransportParts } from './index';
import { sealGatewayKey } from './sealing';
import { GatewayStore, gatewayPriceEntry } from './store';
import { installNativeStandIn, type NativeStandIn } from './testing/nativeStandIn';

let relay: RelayGateway;
let native: NativeStandIn;
let stores: GatewayStore[] = [];

const ID = '127-0-0-1';
const user = () => ({ pricing_config: { usd_to_cny_rate: 1 }, settings: { cnyToCreditsRate: 20000 } });

function newStore(now = () => 1_700_000_000_000): GatewayStore {
  const store = new GatewayStore({ probeRetryDelayMs: 0, now, userRecord: user });
  stores.push(store);
  return store;
}

function storedGateways(): unknown[] {
  return (native.files.get('gateways.json')?.get('gateways') as unknown[] | undefined) ?? [];
}

beforeEach(async () => {
  relay = await startRelayGateway({
    models: {
      'gpt-5': { usage: { input: 1000, output: 100 } },
      'claude-sonnet-4-5': { formats: ['openai', 'claude'], upstreamCostUsd: 0.0123 },
      'text-embedding-3-small': {},
    },
  });
  native = installNativeStandIn();
});
afterEach(async () => {
  for (const s of stores) s.dispose();
  stores = [];
  await relay.close();
});

/** The model road over a gateway store alone, as the root builds it over the page's. */
function roadOver(store: GatewayStore) {
  const service = {
    openaiBase(): string {
      throw new Error('The service environment is not configured yet');
    },
  };
  return createModelTransport(modelTransportConfig({ service, ...gatewayTransportParts(store) }));
}

describe('gateway store', () => {
  it('creates a gateway end to end: connect, models, prices, probe, group, metered call', async () => {
    const store = newStore();
    const view = await store.createGateway({ baseUrl: `${relay.url}/v1`, key: relay.state.key, waitForProbe: true });
    expect(view).toMatchObject({
      id: ID,
      name: '127.0.0.1 · default',
      kind: 'newapi',
      upstreamGroup: 'default',
      key: { present: true },
    });
    expect(view.probe).toBeUndefined();
    const gpt = view.models.find((m) => m.id === 'gpt-5');
    expect(gpt).toMatchObject({
      capRev: 2,
      cap: { status: 'ok', tools: 1 },
      price: { billing: 'token', input: 3, output: 12 },
    });
    // The embedding model is not recommended, so it is not probed.
    expect(view.models.find((m) => m.id === 'text-embedding-3-small')?.capAt).toBeUndefined();
    expect(storedGateways()).toHaveLength(1);
    expect(native.secrets.get(ID)).toBe(relay.state.key);
    expect(native.routes.get(ID)).toEqual([`${relay.url}/`]);

    const group = store.groups().find((g) => g.code === `gw:${ID}`);
    expect(group?.models).toEqual(['claude-sonnet-4-5', 'gpt-5', 'text-embedding-3-small']);
    expect(group?.pricing?.['gpt-5']).toMatchObject({
      billing_type: 'official',
      input_price: 3,
      output_price: 12,
      price_currency: 'usd',
    });

    const answer = await roadOver(store).sendWithRetry({
      transport: 'openai',
      apiKey: `gateway:${ID}`,
      model: 'gpt-5',
      messages: [{ role: 'user', content: 'hi' }],
    });
    expect(answer.content).toBe('ok');
    // 1000 prompt tokens at 3 USD and 100 completion tokens at 12 USD per million.
    expect(answer.usage).toMatchObject({ cost_usd: 0.0042, credits: 84, estimated: true });
    expect(store.ledgerEntries()).toEqual([
      expect.objectContaining({
        gatewayId: ID,
        model: 'gpt-5',
        prompt: 1000,
        completion: 100,
        usd: 0.0042,
        exact: false,
      }),
    ]);
    await store.flush();
    expect(native.files.get('gateway-ledger.json')?.get('entries')).toHaveLength(1);
  });

  it('records the upstream-reported cost as exact', async () => {
    const store = newStore();
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none', priceMultiplier: 2 });
    const answer = await roadOver(store).sendWithRetry({
      transport: 'openai',
      apiKey: `gateway:${ID}`,
      model: 'claude-sonnet-4-5',
      messages: [{ role: 'user', content: 'hi' }],
    });
    expect(answer.usage).toMatchObject({ estimated: false, cost_usd: 0.0123, credits: 0.0123 * 2 * 20000 });
    expect(store.ledgerEntries()[0]).toMatchObject({ exact: true, usd: 0.0123 });
  });

  it('leaves no key, route or record behind when the upstream rejects the key', async () => {
    const store = newStore();
    await expect(store.createGateway({ baseUrl: relay.url, key: 'sk-wrong' })).rejects.toThrow(
      /^The upstream rejected the key: invalid token/,
    );
    expect(native.secrets.size).toBe(0);
    expect(native.routes.size).toBe(0);
    expect(storedGateways()).toEqual([]);
    expect(store.progress(ID)).toBeUndefined();
  });

  it('refuses empty keys and plain http on a public host without confirmation', async () => {
    const store = newStore();
    await expect(store.createGateway({ baseUrl: relay.url, key: '  ' })).rejects.toThrow('The key cannot be empty.');
    await expect(store.createGateway({ baseUrl: 'http://relay.example.com', key: 'k' })).rejects.toThrow(
      /plain http on a public host/,
    );
    await expect(
      store.createGateway({ baseUrl: relay.url, key: 'k', proxy: { mode: 'custom', url: 'ftp://x' } }),
    ).rejects.toThrow('The proxy address must start with http://, https:// or socks5://.');
    expect(relay.requests).toHaveLength(0);
  });

  it('never reuses the id of a removed gateway, and stops its probe', async () => {
    let release: () => void = () => undefined;
    const store = new GatewayStore({
      probeRetryDelayMs: 0,
      now: () => 1,
      userRecord: user,
      probe: (_g, _m, signal) =>
        new Promise((_resolve, reject) => {
          release = () => reject(new Error('late'));
          signal?.addEventListener('abort', () => reject(signal.reason));
        }),
    });
    stores.push(store);
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key });
    const job = store.probeJob(ID);
    expect(job).toBeDefined();
    expect(store.groups()).toEqual([]); // gating until the first probe ends
    await store.removeGateway(ID);
    release();
    await job;
    expect(store.list()).toEqual([]);
    expect(store.retiredIds()).toEqual([ID]);
    expect(native.secrets.has(ID)).toBe(false);
    const again = await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' });
    expect(again.id).toBe(`${ID}-2`);
  });

  it('checks names and multipliers on update', async () => {
    const store = newStore();
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none', name: 'Mine' });
    expect((await store.updateGateway(ID, { priceMultiplier: 1000 })).priceMultiplier).toBe(1000);
    await expect(store.updateGateway(ID, { priceMultiplier: 1001 })).rejects.toThrow(
      'The multiplier must be a number greater than 0.',
    );
    await expect(store.updateGateway(ID, { priceMultiplier: 0 })).rejects.toThrow(
      'The multiplier must be a number greater than 0.',
    );
    await expect(store.updateGateway(ID, { name: ' ' })).rejects.toThrow('The name cannot be empty.');
    const updated = await store.updateGateway(ID, {
      models: { 'gpt-5': { hidden: true, manualPrice: { billing: 'call', perCall: 0.01 } } },
    });
    expect(updated.models.find((m) => m.id === 'gpt-5')).toMatchObject({
      hidden: true,
      manualPrice: { perCall: 0.01 },
    });
    expect(store.groups()[0]?.models).not.toContain('gpt-5');
    await expect(store.updateGateway('nope', {})).rejects.toThrow(
      'The third-party gateway "nope" is not configured on this device.',
    );
  });

  it('takes keys sealed for this page and refuses unsealed ones while serving a controller', async () => {
    const store = newStore();
    const { sealKey } = await store.exportDocument();
    store.requireSealedKeys(true);
    await expect(store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' })).rejects.toThrow(
      'gateway keys must be sealed for this device',
    );
    const view = await store.createGateway({
      baseUrl: relay.url,
      key: await sealGatewayKey(relay.state.key, sealKey),
      probe: 'none',
    });
    expect(view.key.present).toBe(true);
    expect(native.secrets.get(ID)).toBe(relay.state.key);
  });

  it('forwards every operation to the executor with the key sealed for it', async () => {
    const executor = newStore();
    await executor.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' });
    executor.requireSealedKeys(true);
    const ops: string[] = [];
    const link = {
      doc: () => executor.exportDocument(),
      op: async (name: string, args: unknown[]) => {
        ops.push(name);
        const target = executor as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
        return target[name]?.apply(executor, args);
      },
    };
    const controller = newStore();
    await controller.enter(link);
    expect(controller.remote()).toBe(true);
    expect(controller.list().map((g) => g.id)).toEqual([ID]);
    relay.state.key = 'sk-second-key';
    await controller.setGatewayKey(ID, 'sk-second-key');
    expect(native.secrets.get(ID)).toBe('sk-second-key');
    await controller.updateGateway(ID, { name: 'Renamed' });
    expect(controller.get(ID)?.name).toBe('Renamed');
    expect(ops).toEqual(['setGatewayKey', 'updateGateway']);
    await controller.leave();
    expect(controller.remote()).toBe(false);
  });

  it('keeps the old key when a new key is rejected, and takes an accepted one', async () => {
    const store = newStore();
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' });
    await expect(store.setGatewayKey(ID, 'sk-bad')).rejects.toThrow(/^The upstream rejected the key/);
    expect(native.secrets.get(ID)).toBe(relay.state.key);
    expect([...native.secrets.keys()]).toEqual([ID]);
    relay.state.key = 'sk-rotated-key-value';
    await store.setGatewayKey(ID, 'sk-rotated-key-value');
    expect(native.secrets.get(ID)).toBe('sk-rotated-key-value');
    expect([...native.routes.keys()]).toEqual([ID]);
  });

  it('loads probed gateways after a restart without asking the upstream again', async () => {
    const first = newStore();
    await first.createGateway({ baseUrl: relay.url, key: relay.state.key, waitForProbe: true });
    first.dispose();
    const before = relay.requests.length;

    native = installNativeStandIn({ secrets: native.secrets, files: native.files });
    const second = newStore();
    await second.load();
    expect(second.get(ID)?.models.find((m) => m.id === 'gpt-5')?.capRev).toBe(2);
    expect(second.get(ID)?.key).toEqual({ present: true, hint: 'sk-…-key' });
    expect(native.routes.get(ID)).toEqual([`${relay.url}/`]);
    expect(second.probeJob(ID)).toBeUndefined();
    expect(relay.requests.length).toBe(before);
  });

  it('resumes an unfinished user-started probe after a restart', async () => {
    native.files.set(
      'gateways.json',
      new Map<string, unknown>([
        [
          'gateways',
          [
            {
              id: 'relay',
              name: 'Relay',
              baseUrl: relay.url,
              kind: 'newapi',
              endpoints: { openai: `${relay.url}/v1` },
              auth: { openai: 'bearer', claude: 'bearer', gemini: 'bearer' },
              models: [{ id: 'gpt-5' }, { id: 'claude-sonnet-4-5', cap: { status: 'ok' }, capAt: 1, capRev: 1 }],
              proxy: { mode: 'inherit' },
              priceMultiplier: 1,
              enabled: true,
              createdAt: 1,
              updatedAt: 1,
              probe: { gating: false, startedAt: 1, total: 1, pending: { 'gpt-5': 'running' } },
            },
            { id: 'broken' },
          ],
        ],
      ]),
    );
    native.secrets.set('relay', relay.state.key);
    const store = newStore();
    await store.load();
    expect(store.list().map((g) => g.id)).toEqual(['relay']);
    await store.probeJob('relay');
    const models = store.get('relay')?.models ?? [];
    expect(models.find((m) => m.id === 'gpt-5')?.capRev).toBe(2);
    // A capability from an older probe revision is not re-probed on its own.
    expect(models.find((m) => m.id === 'claude-sonnet-4-5')?.capRev).toBe(1);
    expect(relay.requests.filter((r) => JSON.stringify(r.body ?? {}).includes('claude-sonnet-4-5'))).toEqual([]);
  });

  it('reconciles the ledger with the relay consumption log', async () => {
    const store = newStore(() => Date.now());
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' });
    await roadOver(store).sendWithRetry({
      transport: 'openai',
      apiKey: `gateway:${ID}`,
      model: 'gpt-5',
      messages: [{ role: 'user', content: 'hi' }],
    });
    const rows = relay.state.logs.map((r) => ({
      id: r.id,
      createdAt: Number(r.created_at),
      model: String(r.model_name),
      quota: Number(r.quota),
      prompt: 0,
      completion: 0,
      requestId: String(r.request_id),
    }));
    // The transport does not hand the request id to the meter yet, so match by id by hand here.
    const entry = store.ledgerEntries()[0];
    if (entry) entry.requestId = rows[0]?.requestId;
    expect(store.reconcileLedger(ID, rows)).toEqual({ count: 0, usd: 0 });
    expect(store.ledgerEntries()[0]).toMatchObject({ actualUsd: 1000 / 500000 });
    const bill = await store.gatewayBill(ID, { reconcile: true });
    expect(bill).toMatchObject({ upstreamCount: 1, unmatched: { count: 0, usd: 0 } });
    expect(bill.entries).toHaveLength(1);
  });
});

describe('gateway prices as group pricing', () => {
  it.each([
    ['no price', undefined, 1, { price_currency: 'usd', billing_type: 'official' }],
    [
      'per call',
      { billing: 'call' as const, perCall: 0.04 },
      1,
      { billing_type: 'times', input_price: 800, usd_per_call: 0.04 },
    ],
    [
      'per token with group ratio',
      { billing: 'token' as const, input: 3, output: 12, cached: 0.3 },
      0.5,
      { billing_type: 'official', input_price: 3, output_price: 12, cached_price: 0.3, group_ratio_included: 0.5 },
    ],
    [
      'tiered expression',
      {
        billing: 'expr' as const,
        input: 2.5,
        output: 0,
        timeFactor: 2,
        tiers: [
          { name: 'short', min: 0, max: 10, input: 2.5, output: 0 },
          { name: 'long', min: 11, max: 0, input: 5, output: 0 },
        ],
      },
      1,
      {
        billing_type: 'official',
        time_factor: 2,
        tiers: [
          { min: 0, max: 10, input: 2.5, output: 0, name: 'short' },
          { min: 11, max: 0, input: 5, output: 0, name: 'long' },
        ],
      },
    ],
  ])('%s', (_name, price, ratio, entry) => {
    expect(gatewayPriceEntry(price, 20000, ratio)).toMatchObject(entry);
  });
});

describe('on-demand probes', () => {
  it('probes a chat model put to use once per page', async () => {
    const probed: string[] = [];
    const store = new GatewayStore({
      probeRetryDelayMs: 0,
      now: () => 1,
      userRecord: user,
      probe: async (_g, model) => (probed.push(model), { status: 'ok', tools: 1 }),
    });
    stores.push(store);
    await store.createGateway({ baseUrl: relay.url, key: relay.state.key, probe: 'none' });
    store.requestModelProbe(`gw:${ID}`, 'gpt-5');
    store.requestModelProbe(`gw:${ID}`, 'gpt-5');
    store.requestModelProbe(`gw:${ID}`, 'text-embedding-3-small');
    await vi.waitFor(() => expect(store.get(ID)?.models.find((m) => m.id === 'gpt-5')?.capAt).toBe(1));
    await store.probeJob(ID);
    expect(probed).toEqual(['gpt-5']);
    store.requestModelProbe(`gw:${ID}`, 'gpt-5');
    expect(store.probeJob(ID)).toBeUndefined();
  });
});
