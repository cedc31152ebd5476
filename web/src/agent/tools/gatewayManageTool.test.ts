import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { GatewayStore } from '../../model/gateways/store';
import { installNativeStandIn, type NativeStandIn } from '../../model/gateways/testing/nativeStandIn';
import { answerActionApprovals, makeKit, ScriptedModel, toolContextOf } from '../testing/harness';
import { gatewayManageTool, parseProxyArgument } from './gatewayManageTool';

const KEY = 'sk-relay-0123456789abcdefghijklmnopqrstuv';
const ID = '127-0-0-1';

let relay: RelayGateway;
let native: NativeStandIn;
let store: GatewayStore;

beforeEach(async () => {
  relay = await startRelayGateway({
    key: KEY,
    models: { 'gpt-5': {}, 'claude-sonnet-4-5': { formats: ['openai', 'claude'] }, 'deepseek-v3': {} },
  });
  native = installNativeStandIn();
  store = new GatewayStore({ probeRetryDelayMs: 0, now: () => 1_700_000_000_000 });
});
afterEach(async () => {
  store.dispose();
  await relay.close();
});

function setup(options: { approve?: boolean } = {}) {
  const kit = makeKit(new ScriptedModel([]), null, { gateways: store });
  const asked = answerActionApprovals(kit, options);
  const run = (args: Record<string, unknown>) => gatewayManageTool(args, toolContextOf(kit));
  return { kit, asked, run };
}

/** The models the relay answered chat requests for (the probes), without the store's group check. */
const probedModels = () =>
  [
    ...new Set(
      relay.requests
        .filter((r) => r.path.endsWith('/chat/completions'))
        .map((r) => (r.body as { model: string }).model)
        .filter((model) => model !== '__quorvik_group_probe__'),
    ),
  ].sort();

describe('gateway_manage', () => {
  it.each([
    [undefined, undefined],
    ['', undefined],
    ['inherit', { mode: 'inherit' }],
    ['GLOBAL', { mode: 'inherit' }],
    ['direct', { mode: 'direct' }],
    ['none', { mode: 'direct' }],
    ['socks5://127.0.0.1:1080', { mode: 'custom', url: 'socks5://127.0.0.1:1080' }],
  ])('reads the proxy word %j', (word, proxy) => {
    expect(parseProxyArgument(word)).toEqual(proxy);
  });

  it('adds a gateway after asking, keeps the real key in the key store and shows its hint', async () => {
    const { asked, run } = setup();
    const result = await run({ action: 'add', base_url: `${relay.url}/v1`, api_key: ` ${KEY} `, probe: 'none' });
    expect(result.ok).toBe(true);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      kind: 'gateway_config',
      title: 'Add a third-party gateway',
      consequence: `Conversations in this new group will be sent to ${new URL(relay.url).host}. Only approve if you asked for this gateway.`,
      confirmLabel: 'Add gateway',
      detail: [
        `Address: ${relay.url}/v1`,
        'Key: sk-…stuv',
        "Proxy: Use the app's proxy setting",
        'The main models will be checked with a few tiny requests billed by the upstream.',
      ].join('\n'),
    });
    expect(native.secrets.get(ID)).toBe(KEY);
    expect(result.content).toMatch(/^Added gateway "127\.0\.0\.1 · default" as group gw:127-0-0-1\.\n- 127\.0\.0\.1/);
    expect(result.content).toContain('key=sk-…stuv, proxy=inherit, price_multiplier=1');
    expect(result.content).toContain(
      '\n  - gpt-5 (formats=openai, context=400000, price=$3/$12 per 1M) [not probed]\n',
    );
    expect(result.meta).toEqual({ id: ID, group: `gw:${ID}`, models: 3 });
    expect(probedModels()).toEqual([]);

    const listed = await run({});
    expect(listed.content.split('\n')[0]).toBe('1 gateway(s):');
    expect(listed.meta).toEqual({ count: 1 });
  });

  it.each([
    [{ action: 'add' }, 'base_url is required', 'missing_base_url'],
    [
      { action: 'add', base_url: 'https://gw.example/v1' },
      'api_key is required. Ask the user for the key of this gateway, or tell them they can add the gateway themselves on the Settings page (third-party gateways section). Never invent or guess a key.',
      'missing_api_key',
    ],
    [
      { action: 'add', base_url: 'https://gw.example', api_key: 'sk-…stuv' },
      'that is the masked hint of a key, not the key; ask the user for the key',
      'bad_key',
    ],
    [
      { action: 'add', base_url: 'https://gw.example', api_key: '***' },
      'that is the masked hint of a key, not the key; ask the user for the key',
      'bad_key',
    ],
    [
      { action: 'purge' },
      'unknown action "purge"; use one of list, add, refresh, update, set_key, remove',
      'bad_action',
    ],
    [
      { action: 'remove', id: 'nope' },
      'no gateway with id "nope" on this device. Call action="list" first.',
      'not_found',
    ],
  ])('refuses %j before asking', async (args, content, error) => {
    const { asked, run } = setup();
    expect(await run(args)).toMatchObject({ ok: false, content, error });
    expect(asked).toEqual([]);
  });

  it('lets a local endpoint on port 11434 through without a key, and a decline is "rejected"', async () => {
    const { asked, run } = setup({ approve: false });
    const result = await run({ action: 'add', base_url: 'http://127.0.0.1:11434', name: 'Local' });
    expect(result).toMatchObject({ ok: false, content: 'The user declined to add the gateway.', error: 'rejected' });
    expect(asked[0]!.detail).toBe(
      [
        'Address: http://127.0.0.1:11434',
        'Name: Local',
        "Proxy: Use the app's proxy setting",
        'The main models will be checked with a few tiny requests billed by the upstream.',
      ].join('\n'),
    );
  });

  it('updates, refreshes, re-keys and removes an existing gateway', async () => {
    const { asked, run } = setup();
    await run({ action: 'add', base_url: `${relay.url}/v1`, api_key: KEY, probe: 'none' });
    asked.length = 0;

    const renamed = await run({ action: 'update', id: ID, name: 'Relay' });
    expect(renamed.content.split('\n')[0]).toBe('Updated.');
    expect(renamed.content).toContain('- Relay: id=127-0-0-1');
    expect(asked).toEqual([]);

    const direct = await run({ action: 'update', id: ID, proxy: 'direct', enabled: false });
    expect(direct.ok).toBe(true);
    expect(asked[0]).toMatchObject({
      title: 'Change gateway Relay',
      consequence: "Changes how this group's requests reach the upstream.",
      detail: "Proxy: Use the app's proxy setting → Direct connection (no proxy)\nTurn the group off",
      confirmLabel: 'Apply',
    });
    expect(direct.content).toContain('proxy=direct, price_multiplier=1, DISABLED');
    expect(await run({ action: 'update', id: ID })).toMatchObject({ error: 'empty_patch' });

    const refreshed = await run({ action: 'refresh', id: ID, models: ['gpt-5', 'deepseek-v3'] });
    expect(refreshed.content.split('\n')[0]).toBe('Refreshed.');
    expect(probedModels()).toEqual(['deepseek-v3', 'gpt-5']);
    expect(refreshed.content).toMatch(/ {2}- gpt-5 \(formats=[^)]*tools=yes/);
    expect(refreshed.content).toMatch(/claude-sonnet-4-5 \([^)]*\) \[not probed\]/);

    asked.length = 0;
    relay.state.key = `${KEY}-new`;
    const rekeyed = await run({ action: 'set_key', id: ID, api_key: `${KEY}-new` });
    expect(rekeyed.content.split('\n')[0]).toBe('Key replaced and catalog refreshed.');
    expect(asked[0]).toMatchObject({
      title: 'Replace the key of Relay',
      detail: 'Key: sk-…-new',
      confirmLabel: 'Replace key',
    });
    expect(native.secrets.get(ID)).toBe(`${KEY}-new`);

    asked.length = 0;
    const removed = await run({ action: 'remove', id: ID });
    expect(removed.content).toBe('Removed gateway "Relay" and deleted its key from this device.');
    expect(asked[0]).toMatchObject({ title: 'Remove gateway Relay', destructive: true, confirmLabel: 'Remove' });
    expect(native.secrets.has(ID)).toBe(false);
  });

  it('lists the existing ids for an unknown one and answers declines with "rejected"', async () => {
    const first = setup();
    await first.run({ action: 'add', base_url: `${relay.url}/v1`, api_key: KEY, probe: 'none' });
    expect(await first.run({ action: 'remove', id: 'gone' })).toMatchObject({
      content: `no gateway with id "gone" on this device; existing ids: ${ID}. Call action="list" first.`,
      error: 'not_found',
    });

    const { run } = setup({ approve: false });
    const cases: [Record<string, unknown>, string][] = [
      [{ action: 'remove', id: ID }, 'The user declined to remove the gateway.'],
      [{ action: 'set_key', id: ID, api_key: `${KEY}-x` }, 'The user declined to replace the key.'],
      [{ action: 'update', id: ID, enabled: false }, 'The user declined the change.'],
    ];
    for (const [args, content] of cases)
      expect(await run(args)).toMatchObject({ ok: false, content, error: 'rejected' });
    expect(native.secrets.get(ID)).toBe(KEY);
    expect(store.get(ID)?.enabled).toBe(true);
  });

  it('reports a store failure under the action’s error code', async () => {
    const { run } = setup();
    relay.state.key = 'another-key-entirely';
    const result = await run({ action: 'add', base_url: `${relay.url}/v1`, api_key: KEY, probe: 'none' });
    expect(result).toMatchObject({ ok: false, error: 'add_failed' });
    expect(result.content).toBeTruthy();
    expect(native.secrets.has(ID)).toBe(false);
  });
});
