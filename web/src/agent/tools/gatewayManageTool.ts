/**
 * gateway_manage: connects third-party AI API gateways as model groups of this device and lists,
 * refreshes, updates, re-keys and removes them. The gateway store does the work; this tool checks
 * the arguments, asks the user (kind "gateway_config") and words the answers.
 *
 * The key the model passes is a call secret: the call's records only ever hold its hint. A hint
 * handed back as a key (by a hook or a resumed turn) is refused, so it never replaces a real key.
 */
import { t } from '../../core/i18n/i18n';
import { gatewayStore, recommendedModels, type GatewayView, type ProxyChoice } from '../../model/gateways';
import type { ModelPrice } from '../../model/billing/prices';
import { looksMasked, maskKey } from '../callSecrets';
import type { ToolResult } from '../turn';
import type { GatewayToolStore, ToolContext } from './context';
import { actionAsker, type ActionAsk } from './actionAsk';
import { failResult as fail, okResult as ok, quoted as q } from './managementText';

export { maskKey };

const ACTIONS = ['list', 'add', 'refresh', 'update', 'set_key', 'remove'] as const;
type Action = (typeof ACTIONS)[number];

const MODELS_SHOWN = 12;

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** "inherit"/"global", "direct"/"none" or a proxy address; nothing when not given. */
export function parseProxyArgument(value: unknown): ProxyChoice | undefined {
  const given = text(value);
  if (!given) return undefined;
  const word = given.toLowerCase();
  if (word === 'inherit' || word === 'global') return { mode: 'inherit' };
  if (word === 'direct' || word === 'none') return { mode: 'direct' };
  return { mode: 'custom', url: given };
}

const proxyWord = (proxy: ProxyChoice | undefined) =>
  !proxy ? 'inherit' : proxy.mode === 'custom' ? proxy.url : proxy.mode;

/** The proxy as the approval shows it: the address, or the settings label of the mode. */
const proxyLabel = (proxy: ProxyChoice | undefined) =>
  proxy?.mode === 'custom' ? proxy.url : t(`tools:gatewayProxy.${proxy?.mode ?? 'inherit'}`);

/** "$" and the number rounded to 4 decimals. */
const dollars = (n: number) => `$${Math.round(n * 10000) / 10000}`;

/** The host a gateway address reaches; "https://" when no scheme is given. */
function hostOf(address: string): string {
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(address) ? address : `https://${address}`;
  try {
    return new URL(withScheme).host;
  } catch {
    return address;
  }
}

const NOTE_TEXTS: Record<string, (arg: string) => string> = {
  '@group_unknown': () => 'the upstream group could not be detected and its groups price differently',
  '@group_ratio_missing': (group) => `the upstream publishes no price ratio for group ${group}`,
  '@prices_unavailable': () => 'the upstream publishes no prices',
  '@probe_auth': () => 'the upstream refused the key while testing models',
};

function noteText(note: string): string {
  if (!note.startsWith('@')) return note;
  const [code = note, arg = ''] = note.split(/:(.*)/s);
  return NOTE_TEXTS[code]?.(arg) ?? note;
}

function priceText(price: ModelPrice | undefined): string | undefined {
  if (!price) return undefined;
  if (price.billing === 'call')
    return typeof price.perCall === 'number' ? `price=${dollars(price.perCall)} per call` : undefined;
  if (typeof price.input !== 'number' && typeof price.output !== 'number') return undefined;
  return `price=${dollars(price.input ?? 0)}/${dollars(price.output ?? 0)} per 1M`;
}

function modelList(gateway: GatewayView): string[] {
  const visible = gateway.models.filter((m) => !m.hidden);
  const lines = visible.slice(0, MODELS_SHOWN).map((m) => {
    const parts: string[] = [];
    const cap = m.cap;
    if (cap?.formats) parts.push(`formats=${cap.formats}`);
    if (cap?.tools === 1) parts.push('tools=yes');
    else if (cap?.tools === -1) parts.push('tools=no');
    if (cap?.vision === 1) parts.push('vision=yes');
    if (cap?.context_window) parts.push(`context=${cap.context_window}`);
    const price = priceText(m.manualPrice ?? m.price);
    if (price) parts.push(price);
    return `  - ${m.id}${parts.length ? ` (${parts.join(', ')})` : ''}${m.capAt === undefined ? ' [not probed]' : ''}`;
  });
  if (visible.length > MODELS_SHOWN) lines.push(`  … ${visible.length - MODELS_SHOWN} more`);
  return lines;
}

export function gatewayLine(gateway: GatewayView, withModels: boolean): string {
  const key = gateway.key.hint ?? (gateway.key.present ? 'set' : 'missing');
  let line =
    `- ${gateway.name}: id=${gateway.id}, group=gw:${gateway.id}, kind=${gateway.kind}, url=${gateway.baseUrl}, ` +
    `${gateway.models.length} models, key=${key}, proxy=${proxyWord(gateway.proxy)}, price_multiplier=${gateway.priceMultiplier}`;
  if (!gateway.enabled) line += ', DISABLED';
  if (gateway.balance) line += `, balance=${dollars(gateway.balance.usd)}`;
  if (gateway.upstreamGroup) line += `, upstream_group=${gateway.upstreamGroup}`;
  if (gateway.probe) {
    const done = gateway.probe.total - Object.keys(gateway.probe.pending).length;
    line += `, testing models ${done}/${gateway.probe.total}${gateway.probe.gating ? ' (group opens when done)' : ''}`;
  }
  const lines = [line];
  if (gateway.notes?.length) lines.push(`  notes: ${gateway.notes.map(noteText).join(' | ')}`);
  if (withModels) lines.push(...modelList(gateway));
  return lines.join('\n');
}

const MASKED_KEY = 'that is the masked hint of a key, not the key; ask the user for the key';

export async function gatewayManageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const store: GatewayToolStore = context.services.gateways ?? gatewayStore;
  const action = (text(args.action) || 'list') as Action;
  if (!ACTIONS.includes(action))
    return fail(
      `unknown action ${q(String(args.action))}; use one of list, add, refresh, update, set_key, remove`,
      'bad_action',
    );
  const key = text(args.api_key);
  if ((action === 'add' || action === 'set_key') && key && looksMasked(key)) return fail(MASKED_KEY, 'bad_key');
  await store.load().catch(() => undefined);

  const ask = actionAsker(context, 'gateway_config');

  let gateway: GatewayView | undefined;
  if (action !== 'list' && action !== 'add') {
    const id = text(args.id);
    gateway = id ? store.get(id) : undefined;
    if (!gateway) {
      const ids = store.list().map((g) => g.id);
      return fail(
        `no gateway with id ${q(id)} on this device${ids.length ? `; existing ids: ${ids.join(', ')}` : ''}. Call action=${q('list')} first.`,
        'not_found',
      );
    }
  }

  try {
    switch (action) {
      case 'list': {
        const all = store.list();
        if (!all.length) return ok('No third-party gateways are configured on this device.', { count: 0 });
        return ok(`${all.length} gateway(s):\n${all.map((g) => gatewayLine(g, false)).join('\n')}`, {
          count: all.length,
        });
      }
      case 'add':
        return await addGateway(args, key, store, ask);
      case 'refresh': {
        const found = gateway!;
        const ids = found.models.map((m) => m.id);
        const models = Array.isArray(args.models) ? args.models.map(text).filter(Boolean) : [];
        const probe = text(args.probe);
        const caps = models.length
          ? models
          : probe === 'all'
            ? ids
            : probe === 'recommended'
              ? recommendedModels(ids)
              : undefined;
        const view = await store.refreshGateway(found.id, {
          models: true,
          prices: true,
          ...(caps ? { caps } : {}),
          wait: true,
        });
        return ok(`Refreshed.\n${gatewayLine(view, true)}`, { id: view.id, models: view.models.length });
      }
      case 'update':
        return await updateGateway(args, gateway!, store, ask);
      case 'set_key': {
        const found = gateway!;
        if (!key) return fail('api_key is required for set_key', 'missing_api_key');
        const approved = await ask(
          `Replace the key of ${found.name}`,
          `Future requests to ${hostOf(found.baseUrl)} will use the new key.`,
          [`Key: ${maskKey(key)}`],
          { confirmLabel: 'Replace key' },
        );
        if (!approved) return fail('The user declined to replace the key.', 'rejected');
        const view = await store.setGatewayKey(found.id, key);
        return ok(`Key replaced and catalog refreshed.\n${gatewayLine(view, false)}`, { id: view.id });
      }
      case 'remove': {
        const found = gateway!;
        const approved = await ask(
          `Remove gateway ${found.name}`,
          'The group and its key are deleted from this device.',
          [`Address: ${found.baseUrl}`],
          { confirmLabel: 'Remove', destructive: true },
        );
        if (!approved) return fail('The user declined to remove the gateway.', 'rejected');
        await store.removeGateway(found.id);
        return ok(`Removed gateway ${q(found.name)} and deleted its key from this device.`, { id: found.id });
      }
    }
  } catch (error) {
    return fail(error instanceof Error ? error.message : String(error), `${action}_failed`);
  }
}

async function addGateway(
  args: Record<string, unknown>,
  key: string,
  store: GatewayToolStore,
  ask: ActionAsk,
): Promise<ToolResult> {
  const baseUrl = text(args.base_url);
  if (!baseUrl) return fail('base_url is required', 'missing_base_url');
  if (!key && !baseUrl.includes(':11434'))
    return fail(
      'api_key is required. Ask the user for the key of this gateway, or tell them they can add the gateway themselves on the Settings page (third-party gateways section). Never invent or guess a key.',
      'missing_api_key',
    );
  const name = text(args.name);
  const proxy = parseProxyArgument(args.proxy);
  const approved = await ask(
    'Add a third-party gateway',
    `Conversations in this new group will be sent to ${hostOf(baseUrl)}. Only approve if you asked for this gateway.`,
    [
      `Address: ${baseUrl}`,
      name && `Name: ${name}`,
      key && `Key: ${maskKey(key)}`,
      `Proxy: ${proxyLabel(proxy)}`,
      'The main models will be checked with a few tiny requests billed by the upstream.',
    ],
    { confirmLabel: 'Add gateway' },
  );
  if (!approved) return fail('The user declined to add the gateway.', 'rejected');
  const probeArg = text(args.probe);
  const probe = probeArg === 'none' || probeArg === 'all' ? probeArg : 'recommended';
  const multiplier = args.price_multiplier;
  const view = await store.createGateway({
    baseUrl,
    ...(key ? { key } : {}),
    ...(name ? { name } : {}),
    ...(proxy ? { proxy } : {}),
    ...(typeof multiplier === 'number' && multiplier > 0 ? { priceMultiplier: multiplier } : {}),
    probe,
    waitForProbe: true,
  });
  return ok(
    `Added gateway ${q(view.name)} as group gw:${view.id}.\n${gatewayLine(view, true)}\n` +
      `It now appears as its own group in the model picker and in the sub-agent / compaction model pickers. Models marked [not probed] have guessed formats; run action=${q('refresh')} with \`models\` set to their ids to test them.`,
    { id: view.id, group: `gw:${view.id}`, models: view.models.length },
  );
}

async function updateGateway(
  args: Record<string, unknown>,
  gateway: GatewayView,
  store: GatewayToolStore,
  ask: ActionAsk,
): Promise<ToolResult> {
  const patch: { name?: string; proxy?: ProxyChoice; priceMultiplier?: number; enabled?: boolean } = {};
  const name = text(args.name);
  if (name) patch.name = name;
  const proxy = parseProxyArgument(args.proxy);
  if (proxy) patch.proxy = proxy;
  const multiplier =
    typeof args.price_multiplier === 'number'
      ? args.price_multiplier
      : typeof args.price_multiplier === 'string' && args.price_multiplier.trim()
        ? Number(args.price_multiplier)
        : undefined;
  if (multiplier !== undefined) patch.priceMultiplier = multiplier;
  if (typeof args.enabled === 'boolean') patch.enabled = args.enabled;
  if (!Object.keys(patch).length)
    return fail('nothing to update: pass name, proxy, price_multiplier or enabled', 'empty_patch');
  if (patch.proxy || patch.enabled !== undefined) {
    const approved = await ask(
      `Change gateway ${gateway.name}`,
      "Changes how this group's requests reach the upstream.",
      [
        patch.proxy && `Proxy: ${proxyLabel(gateway.proxy)} → ${proxyLabel(patch.proxy)}`,
        patch.enabled === true && 'Turn the group on',
        patch.enabled === false && 'Turn the group off',
      ],
      { confirmLabel: 'Apply' },
    );
    if (!approved) return fail('The user declined the change.', 'rejected');
  }
  const view = await store.updateGateway(gateway.id, patch);
  return ok(`Updated.\n${gatewayLine(view, false)}`, { id: view.id });
}
