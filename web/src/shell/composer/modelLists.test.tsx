import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { useUiStore } from '../../view/hooks/useUiStore';
import { diskCache } from '../../model/catalog/caches';
import { serverConfig } from '../../model/catalog/serverConfig';
import { GatewayStore } from '../../model/gateways/store';
import { installNativeStandIn } from '../../model/gateways/testing/nativeStandIn';
import { createAuthService } from '../../model/service/authService';
import { createAuthStore, type AuthStore } from '../../model/service/authStore';
import { createSecretStore, memorySecretBackend } from '../../model/service/secretStore';
import type { ApiClient } from '../../model/service/client';
import { RuntimeTokens } from '../../model/service/runtimeTokens';
import { TaskModelSelect } from '../settings/SettingsPage';
import type { ModelServices } from '../services';
import { modelsFromAuthStore } from '../../boot/shellServices';
import { testCatalog } from '../../model/catalog/testing/testCatalog';

// The model lists of the composer picker and of the task-model selects, over the real gateway
// store (native commands stood in) and a loopback gateway: every change of a gateway shows at once.

const ID = '127-0-0-1';
const GROUP = `gw:${ID}`;
let relay: RelayGateway;
let gateways: GatewayStore;
let auth: AuthStore;
let models: ModelServices;
let notices = 0;

function accountStore(): AuthStore {
  const api = { updateSettings: async () => undefined, userInfo: async () => ({}) } as unknown as ApiClient;
  const secrets = createSecretStore(memorySecretBackend());
  const service = createAuthService({ api: () => api, secrets: () => secrets });
  const store = createAuthStore({ api: () => api, service, tokens: new RuntimeTokens(), hooks: {} });
  store.setState({
    status: 'authenticated',
    user: { uid: 'u1', models: [{ model: 'gpt-5', price: 1 }], settings: { groupCode: 'default', model: 'gpt-5' } },
  });
  return store;
}

const groupsOf = (list: ReturnType<ModelServices['list']>) => {
  const out: Record<string, string[]> = {};
  for (const e of list) (out[e.groupName ?? e.groupCode] ??= []).push(e.model);
  return out;
};

beforeEach(async () => {
  relay = await startRelayGateway({ kind: 'plain', models: { 'deepseek-v4': {}, 'qwen3-max': {} } });
  installNativeStandIn();
  await serverConfig.refresh({ quorvikConfig: async () => ({ gateways: { enabled: true } }) });
  gateways = new GatewayStore({ probeRetryDelayMs: 0, now: () => 1_700_000_000_000 });
  auth = accountStore();
  models = modelsFromAuthStore(auth, testCatalog(gateways, auth).binding, gateways);
  notices = 0;
  models.subscribe(() => (notices += 1));
});
afterEach(async () => {
  cleanup();
  gateways.dispose();
  auth.getState().dispose();
  diskCache.clear();
  await relay.close();
});

describe('model lists with gateways', () => {
  it('follow every change of a gateway without a restart', async () => {
    const steps: [string, () => Promise<unknown>, Record<string, string[]>][] = [
      [
        'added',
        () => gateways.createGateway({ baseUrl: relay.url, key: relay.state.key, name: 'Team relay', probe: 'none' }),
        { default: ['gpt-5'], 'Team relay': ['deepseek-v4', 'qwen3-max'] },
      ],
      [
        'renamed',
        () => gateways.updateGateway(ID, { name: 'Lab' }),
        { default: ['gpt-5'], Lab: ['deepseek-v4', 'qwen3-max'] },
      ],
      [
        'one model hidden',
        () => gateways.updateGateway(ID, { models: { 'qwen3-max': { hidden: true } } }),
        { default: ['gpt-5'], Lab: ['deepseek-v4'] },
      ],
      ['turned off', () => gateways.updateGateway(ID, { enabled: false }), { default: ['gpt-5'] }],
      ['turned on', () => gateways.updateGateway(ID, { enabled: true }), { default: ['gpt-5'], Lab: ['deepseek-v4'] }],
      ['removed', () => gateways.removeGateway(ID), { default: ['gpt-5'] }],
    ];
    for (const [name, change, expected] of steps) {
      const before = notices;
      await change();
      expect(notices, `no notice after the gateway was ${name}`).toBeGreaterThan(before);
      expect(groupsOf(models.list()), `after the gateway was ${name}`).toEqual(expected);
    }
  });

  it('a gateway whose first probe still runs is not offered yet', async () => {
    let release: () => void = () => undefined;
    const stalled = new Promise<void>((resolve) => (release = resolve));
    const probing = new GatewayStore({
      probeRetryDelayMs: 0,
      now: () => 1,
      probe: async () => (await stalled, { status: 'ok', tools: 1 }),
    });
    const list = modelsFromAuthStore(auth, testCatalog(probing, auth).binding, probing);
    const created = probing.createGateway({
      baseUrl: relay.url,
      key: relay.state.key,
      name: 'Slow',
      waitForProbe: true,
    });
    await vi.waitFor(() => expect(probing.list()).toHaveLength(1));
    expect(groupsOf(list.list())).toEqual({ default: ['gpt-5'] });
    release();
    await created;
    expect(groupsOf(list.list())).toEqual({ default: ['gpt-5'], Slow: ['deepseek-v4', 'qwen3-max'] });
    probing.dispose();
  });

  it('picking a gateway model switches the account to the gateway group', async () => {
    diskCache.set('groups', [{ code: 'default', name: 'Default', is_default: true, models: ['gpt-5'] }]);
    await gateways.createGateway({ baseUrl: relay.url, key: relay.state.key, name: 'Team relay', probe: 'none' });
    models.select({ model: 'qwen3-max', groupCode: GROUP });
    expect(models.current()).toEqual({ model: 'qwen3-max', groupCode: GROUP });
    expect(auth.getState().user?.settings).toMatchObject({ groupCode: GROUP, model: 'qwen3-max' });
    // The service's models are still offered while the gateway group is current.
    expect(groupsOf(models.list())).toEqual({ default: ['gpt-5'], 'Team relay': ['deepseek-v4', 'qwen3-max'] });
  });

  it('task routes may name the models of every service group; the picker keeps to the current one', async () => {
    diskCache.set('groups', [
      { code: 'default', name: 'Default', is_default: true, models: ['gpt-5'] },
      { code: 'vip', name: 'VIP', models: ['gpt-5'] },
    ]);
    await gateways.createGateway({ baseUrl: relay.url, key: relay.state.key, name: 'Team relay', probe: 'none' });
    expect(groupsOf(models.list())).toEqual({ default: ['gpt-5'], 'Team relay': ['deepseek-v4', 'qwen3-max'] });
    expect(groupsOf(models.taskList?.() ?? [])).toEqual({
      Default: ['gpt-5'],
      VIP: ['gpt-5'],
      'Team relay': ['deepseek-v4', 'qwen3-max'],
    });
  });

  it('a price comes from the group or, failing that, from the account record', () => {
    diskCache.set('groups', [
      {
        code: 'default',
        name: 'Default',
        is_default: true,
        models: ['gpt-5'],
        pricing: { 'gpt-5': { input_price: 3 } },
      },
      { code: 'vip', name: 'VIP', models: ['gpt-5'] },
      { code: 'plain', name: 'Plain', models: ['gpt-5'] },
    ]);
    const user = auth.getState().user;
    auth.setState({ user: { ...user, groupPricing: { vip: { 'gpt-5': { input_price: 2, output_price: 4 } } } } });
    const cases: [string, Record<string, unknown> | undefined][] = [
      ['default', { model: 'gpt-5', input_price: 3 }],
      ['vip', { model: 'gpt-5', input_price: 2, output_price: 4 }],
      ['plain', undefined],
      ['missing', undefined],
    ];
    for (const [groupCode, row] of cases)
      expect(models.priceOf?.({ model: 'gpt-5', groupCode })?.row, groupCode).toEqual(row);
  });

  it('the task-model select offers the gateway models under the gateway name and keeps the group', async () => {
    await gateways.createGateway({ baseUrl: relay.url, key: relay.state.key, name: 'Team relay', probe: 'none' });
    render(<TaskModelSelect task="explore" list={models.list()} />);
    const select = screen.getByTestId('settings-task-explore') as HTMLSelectElement;
    const group = select.querySelector(`optgroup[data-group="${GROUP}"]`) as HTMLOptGroupElement;
    expect(group.label).toBe('Team relay');
    const option = within(group as unknown as HTMLElement).getByText('qwen3-max') as HTMLOptionElement;
    fireEvent.change(select, { target: { value: option.value } });
    expect(useUiStore.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'qwen3-max', groupCode: GROUP });
    expect(select.value).toBe(option.value);
  });
});
