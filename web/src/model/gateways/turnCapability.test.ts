import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import type { ModelCapability } from '../capability';
import { createCapabilityLoader, type CapabilityLoader } from '../catalog/ensureModelCap';
import { resolveRequestFormat } from '../capability';
import { GatewayUnavailableError } from '../errors';
import { GatewayStore } from './store';
import { installNativeStandIn } from './testing/nativeStandIn';

const ID = '127-0-0-1';
const GROUP = `gw:${ID}`;
let relay: RelayGateway;
let stores: GatewayStore[] = [];

type Probe = NonNullable<ConstructorParameters<typeof GatewayStore>[0]>['probe'];

async function gatewayWith(
  options: { probe?: 'none' | 'recommended'; probeFn?: Probe; enabled?: boolean } = {},
): Promise<GatewayStore> {
  const store = new GatewayStore({
    probeRetryDelayMs: 0,
    now: () => 1_700_000_000_000,
    ...(options.probeFn ? { probe: options.probeFn } : {}),
  });
  stores.push(store);
  await store.createGateway({
    baseUrl: relay.url,
    key: relay.state.key,
    probe: options.probe ?? 'none',
    waitForProbe: true,
  });
  if (options.enabled === false) await store.updateGateway(ID, { enabled: false });
  return store;
}

/** The capability lookup a turn makes, with the gateway store as its gateway source. */
let ensureModelCap: CapabilityLoader;

function useStore(store: GatewayStore, loadGroupCaps = vi.fn(async () => undefined)) {
  ensureModelCap = createCapabilityLoader({
    currentUser: () => ({ uid: 'u1' }),
    loadGroupCaps,
    gatewayCap: (group, model, signal) => store.turnCapability(group, model, signal),
  });
  return loadGroupCaps;
}

beforeEach(async () => {
  relay = await startRelayGateway({
    kind: 'plain',
    models: { 'gpt-5': { formats: ['openai', 'responses'] }, 'deepseek-v4': {}, 'text-embedding-3-small': {} },
  });
  installNativeStandIn();
});
afterEach(async () => {
  for (const s of stores) s.dispose();
  stores = [];
  await relay.close();
});

describe('capabilities of a gateway group at the start of a turn', () => {
  it.each([
    [
      'a probed model: its probed capability, nothing asked of the service',
      'recommended',
      'gpt-5',
      { status: 'ok', probesNow: false, format: 'responses' },
    ],
    [
      'an unprobed chat model: probed on its first use, then its probed capability',
      'none',
      'deepseek-v4',
      { status: 'ok', probesNow: true, format: 'openai' },
    ],
    [
      'an unprobed model of another kind: the format guess, no probe',
      'none',
      'text-embedding-3-small',
      { status: undefined, probesNow: false, format: 'openai' },
    ],
  ] as const)('%s', async (_name, probe, model, expected) => {
    const store = await gatewayWith({ probe });
    const loadGroupCaps = useStore(store);
    const before = relay.upstreamRequests().length;
    const cap = (await ensureModelCap(GROUP, model, undefined)) as ModelCapability;
    expect(cap.status || undefined).toBe(expected.status);
    expect(resolveRequestFormat('', cap).format).toBe(expected.format);
    expect(relay.upstreamRequests().length > before).toBe(expected.probesNow);
    expect(loadGroupCaps).not.toHaveBeenCalled();
    // The probe of the first use is not repeated.
    const again = relay.upstreamRequests().length;
    await ensureModelCap(GROUP, model, undefined);
    expect(relay.upstreamRequests().length).toBe(again);
  });

  it('goes on with the format guess when the probe of the first use takes too long', async () => {
    let release: () => void = () => undefined;
    const stalled = new Promise<void>((resolve) => (release = resolve));
    const store = await gatewayWith({
      probeFn: async () => (await stalled, { status: 'ok', formats: 'openai', preferred_format: 'openai', tools: 1 }),
    });
    const started = Date.now();
    const cap = await store.turnCapability(GROUP, 'deepseek-v4', undefined, 50);
    expect(Date.now() - started).toBeLessThan(5000);
    expect(cap).toMatchObject({ formats: 'openai', preferred_format: 'openai' });
    expect(cap.status).toBeFalsy();
    release();
    await store.probeJob(ID);
  });

  it('stops waiting for the probe when the turn is stopped', async () => {
    const store = await gatewayWith({ probeFn: () => new Promise(() => undefined) });
    const controller = new AbortController();
    const pending = store.turnCapability(GROUP, 'deepseek-v4', controller.signal, 60_000);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });

  it.each([
    [
      'a gateway that is not on this device',
      'gw:elsewhere',
      'gpt-5',
      true,
      'The third-party gateway "elsewhere" is not configured on this device. Pick another group, or add the gateway again in Settings.',
    ],
    [
      'a gateway that is turned off',
      GROUP,
      'gpt-5',
      false,
      'The third-party group "127.0.0.1" is turned off. Turn it on in Settings, or pick another group.',
    ],
    [
      'a model the gateway no longer offers',
      GROUP,
      'gone-model',
      true,
      'The third-party group "127.0.0.1" no longer offers the model "gone-model". Refresh its models in Settings, or pick another model.',
    ],
  ])('fails at once, naming the gateway, for %s', async (_name, group, model, enabled, text) => {
    const store = await gatewayWith({ enabled });
    const loadGroupCaps = useStore(store);
    const failure = ensureModelCap(group, model, undefined);
    await expect(failure).rejects.toThrow(text);
    await expect(failure).rejects.toBeInstanceOf(GatewayUnavailableError);
    expect(loadGroupCaps).not.toHaveBeenCalled();
  });

  it('answers the fallback at once when no gateway store is installed', async () => {
    const loadGroupCaps = vi.fn(async () => undefined);
    const withoutGateways = createCapabilityLoader({ currentUser: () => ({ uid: 'u1' }), loadGroupCaps });
    expect(await withoutGateways(GROUP, 'gpt-5', { tools: 1 })).toEqual({ tools: 1 });
    expect(loadGroupCaps).not.toHaveBeenCalled();
  });
});
