/**
 * The gateway store: the one object the screens, the catalog and the transport use for external
 * gateways. It runs the operations (create, refresh, update, remove, set a key) one at a time and
 * offers the gateways as model groups; its collaborators keep the records (records.ts), schedule
 * the probes (probeScheduler.ts), keep the ledger (ledger.ts) and reach the other computer in
 * remote mode (remoteLink.ts).
 */
import { t } from '../../core/i18n/i18n';
import { roundTo, type ModelPrice } from '../billing/prices';
import type { ModelCapability } from '../capability';
import { diskCache } from '../catalog/caches';
import { kvDocBackend, kvMultiBackend, type DocBackend, type MultiDocBackend } from '../catalog/docBackend';
import {
  gatewayApiKey,
  gatewayGroupCode,
  gatewayIdFromHost,
  gatewayIdOfGroup,
  uniqueGatewayId,
} from '../catalog/gatewayIds';
import type { ModelGroup, ModelRow, UserRecord } from '../catalog/types';
import type { GatewayLookup, GatewayRecord as TransportGateway } from '../transportConfig';
import type { ModelRequest, ModelResponse, WireFormat } from '../types';
import { GatewayUnavailableError } from '../errors';
import {
  connectGateway,
  formatGuess,
  refreshGatewayData,
  upstreamLog,
  type ReferencePriceLookup,
  type UpstreamLogRow,
} from './discovery';
import { GatewayAuthError, GatewayInsecureUrlError } from './errors';
import { GatewayLedger, positive, type GatewayBill, type GatewayLedgerEntry } from './ledger';
import { recommendedModels } from './limits';
import { PROBE_RETRY_DELAY_MS, probeGatewayModel } from './probe';
import { ProbeScheduler, type ModelProbe } from './probeScheduler';
import { GatewayRecords, native, nativeAvailable, routeOf } from './records';
import { GatewayRemote, type RemoteGatewayLink } from './remoteLink';
import type { SealedGatewayKey, SealPublicKey } from './sealing';
import { gatewayUrlWarning, normalizeGatewayUrl, providerPreset } from './url';
import {
  isRelayKind,
  type GatewayModelEntry,
  type GatewayProgress,
  type GatewayRecord,
  type GatewayView,
  type ProxyChoice,
} from './types';

export type { GatewayBill, GatewayLedgerEntry } from './ledger';
export type { RemoteGatewayDocument, RemoteGatewayLink } from './remoteLink';

const KEY_TOO_LONG_MAX = 1280;
/** How long a turn waits for the probe of a model's first use before it goes on with the guess. */
export const PROBE_WAIT_MS = 30_000;

export interface CreateGatewayInput {
  name?: string;
  baseUrl: string;
  key?: string | SealedGatewayKey;
  proxy?: ProxyChoice;
  priceMultiplier?: number;
  probe?: 'none' | 'recommended' | 'all' | string[];
  waitForProbe?: boolean;
  /** The user confirmed sending the key over plain http to a public host. */
  confirmInsecureHttp?: boolean;
}

export interface UpdateGatewayInput {
  name?: string;
  proxy?: ProxyChoice;
  priceMultiplier?: number;
  enabled?: boolean;
  models?: Record<string, { manualPrice?: ModelPrice | null; hidden?: boolean }>;
}

export interface GatewayStoreDeps {
  backend?: MultiDocBackend;
  ledgerBackend?: DocBackend;
  now?: () => number;
  /** Replaces the probe of a model (tests that script the capability). */
  probe?: ModelProbe;
  /** How long a probe waits before it asks a gateway that answered 429 again. */
  probeRetryDelayMs: number;
  referencePrice?: ReferencePriceLookup;
  /** The cached account record (for credits per USD). */
  userRecord?: () => UserRecord | undefined;
}

const PROXY_URL = /^(https?|socks5h?):\/\/[^\s/]+/i;

/** Waits for `work` at most `ms`; an abort of `signal` rejects at once. */
function boundedWait(work: Promise<unknown>, ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason ?? new DOMException('Aborted', 'AbortError'));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    if (signal?.aborted) return onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
    void work.finally(() => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      resolve();
    });
  });
}

function checkProxy(proxy: ProxyChoice | undefined): ProxyChoice {
  if (!proxy || proxy.mode === 'inherit') return { mode: 'inherit' };
  if (proxy.mode === 'direct') return { mode: 'direct' };
  if (!PROXY_URL.test(proxy.url ?? '')) throw new Error(t('catalog:gateway.badProxy'));
  return { mode: 'custom', url: proxy.url.trim() };
}

function uniqueName(name: string, taken: string[]): string {
  if (!taken.includes(name)) return name;
  for (let n = 2; ; n += 1) {
    const candidate = `${name} (${n})`;
    if (!taken.includes(candidate)) return candidate;
  }
}

/** The text a failed gateway operation shows. */
export function gatewayErrorMessage(error: unknown): string {
  if (error instanceof GatewayAuthError) return t('catalog:gateway.keyRejected', { detail: error.detail });
  const message = error instanceof Error ? error.message : String(error);
  if (message.includes('GATEWAY_KEY_TOO_LONG_WINDOWS'))
    return t('catalog:gateway.keyTooLong', { max: KEY_TOO_LONG_MAX });
  return message;
}

function mapError(error: unknown): Error {
  if (error instanceof GatewayInsecureUrlError) return error;
  const message = gatewayErrorMessage(error);
  const mapped = new Error(message);
  if (error instanceof GatewayAuthError) mapped.name = 'GatewayAuthError';
  return mapped;
}

/** A gateway model's price as a service group pricing entry. */
export function gatewayPriceEntry(
  price: ModelPrice | undefined,
  creditsPerUsd: number,
  ratio = 1,
): Record<string, unknown> {
  const entry: Record<string, unknown> = { price_currency: 'usd' };
  if (ratio !== 1) entry.group_ratio_included = ratio;
  if (!price) {
    entry.billing_type = 'official';
    return entry;
  }
  const perCall =
    price.billing === 'call'
      ? price.perCall
      : price.tiers?.length === 1 && typeof price.tiers[0]?.perCall === 'number'
        ? price.tiers[0].perCall
        : !price.tiers && typeof price.perCall === 'number'
          ? price.perCall
          : undefined;
  if (typeof perCall === 'number') {
    entry.billing_type = 'times';
    entry.input_price = roundTo(perCall * creditsPerUsd, 2);
    entry.usd_per_call = perCall;
    return entry;
  }
  entry.billing_type = 'official';
  if (price.input !== undefined) entry.input_price = price.input;
  if (price.output !== undefined) entry.output_price = price.output;
  const tokenTiers = (price.tiers ?? []).filter((tier) => tier.perCall === undefined);
  if (tokenTiers.length >= 2) {
    entry.tiers = tokenTiers.map((tier) => ({
      min: tier.min,
      max: tier.max,
      input: tier.input,
      output: tier.output,
      cached: tier.cached,
      cache_write: tier.cacheWrite,
      name: tier.name,
    }));
  }
  if (price.cached !== undefined) entry.cached_price = price.cached;
  if (price.cacheWrite !== undefined) entry.cache_write_price = price.cacheWrite;
  if (price.timeFactor !== undefined) entry.time_factor = price.timeFactor;
  return entry;
}

export class GatewayStore {
  private readonly records: GatewayRecords;
  private readonly probes: ProbeScheduler;
  private readonly ledger: GatewayLedger;
  private readonly remoteLink: GatewayRemote;
  private loading: Promise<void> | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private readonly now: () => number;

  constructor(private readonly deps: GatewayStoreDeps) {
    this.now = deps.now ?? Date.now;
    this.records = new GatewayRecords(
      deps.backend ??
        kvMultiBackend('gateways.json', { gateways: 'quorvik.gateways', retiredIds: 'quorvik.gateways.retired' }),
      () => this.remoteLink.active(),
    );
    this.remoteLink = new GatewayRemote(this.records, this.now);
    this.ledger = new GatewayLedger(
      deps.ledgerBackend ?? kvDocBackend('gateway-ledger.json', 'entries', 'quorvik.gateway-ledger'),
      this.now,
    );
    this.probes = new ProbeScheduler({
      records: this.records,
      probe:
        deps.probe ??
        ((gateway, model, signal) =>
          probeGatewayModel(gateway, model, { retryDelayMs: deps.probeRetryDelayMs, signal })),
      now: this.now,
      queueProbe: (id, model) => this.refreshGateway(id, { models: false, prices: false, caps: [model], wait: true }),
    });
  }

  // ---- reading ----

  list(): GatewayView[] {
    return this.records.list();
  }

  get(id: string): GatewayView | undefined {
    const g = this.records.byId(id);
    return g ? this.records.view(g) : undefined;
  }

  getByGroup(code: string): GatewayView | undefined {
    const id = gatewayIdOfGroup(code);
    return id ? this.get(id) : undefined;
  }

  loaded(): boolean {
    return this.records.isLoaded;
  }

  remote(): boolean {
    return this.remoteLink.active();
  }

  /** Shows (and operates) the gateways of the computer this desktop controls. */
  async enter(link: RemoteGatewayLink): Promise<void> {
    this.probes.stopAll();
    await this.remoteLink.enter(link);
  }

  /** Shows the other computer's gateways and probe progress as they are now; nothing locally. */
  async rereadRemote(): Promise<void> {
    await this.remoteLink.reread();
  }

  /** Back to this computer's own gateways. */
  async leave(): Promise<void> {
    this.remoteLink.leave();
    this.records.isLoaded = false;
    this.loading = null;
    await this.load();
  }

  progress(id: string): GatewayProgress | undefined {
    return this.records.progress.get(id);
  }

  revision(): number {
    return this.records.revision();
  }

  subscribe(listener: () => void): () => void {
    return this.records.subscribe(listener);
  }

  /** The running probe job of a gateway, if any. */
  probeJob(id: string): Promise<void> | undefined {
    return this.probes.job(id);
  }

  retiredIds(): string[] {
    return [...this.records.retired];
  }

  // ---- loading and persisting ----

  /** Loads once; later calls share the first load. */
  load(): Promise<void> {
    this.loading ??= this.doLoad();
    return this.loading;
  }

  private async doLoad(): Promise<void> {
    await this.records.read();
    if (nativeAvailable()) {
      await this.records.syncRoutes().catch(() => undefined);
      await this.records.reloadKeyStatuses();
      this.probes.startupPass();
    }
    this.records.notify();
  }

  /** Writes pending probe state and ledger entries at once (tests and quit). */
  async flush(): Promise<void> {
    await this.probes.flush();
    await this.ledger.flush();
  }

  private serial<T>(op: () => Promise<T>): Promise<T> {
    const run = this.queue.then(op, op);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private requireLocal(): void {
    if (this.remoteLink.active()) throw new Error('Local gateways must not be written while in remote mode');
    if (!nativeAvailable()) throw new Error(t('catalog:gateway.needsApp'));
  }

  // ---- keys from a remote controller ----

  /** While this page serves a remote controller, keys must arrive sealed for it. */
  requireSealedKeys(on: boolean): void {
    this.remoteLink.requireSealedKeys(on);
  }

  /** The document a remote controller reads: gateways, the page's seal key and progress. */
  async exportDocument(): Promise<{
    v: 1;
    gateways: GatewayView[];
    sealKey: SealPublicKey;
    progress: Record<string, GatewayProgress>;
  }> {
    await this.load();
    const { kid, jwk } = await this.remoteLink.pageSealKey();
    return { v: 1, gateways: this.list(), sealKey: { kid, jwk }, progress: Object.fromEntries(this.records.progress) };
  }

  // ---- operations ----

  createGateway(input: CreateGatewayInput): Promise<GatewayView> {
    if (this.remoteLink.active()) {
      return this.remoteLink
        .seal(input.key)
        .then((key) => this.remoteLink.forward<GatewayView>('createGateway', [{ ...input, key }]));
    }
    return this.serial(() => this.doCreate(input)).then(async (view) => {
      if (input.waitForProbe) {
        await this.probeJob(view.id);
        return this.get(view.id) ?? view;
      }
      return view;
    });
  }

  private async doCreate(input: CreateGatewayInput): Promise<GatewayView> {
    this.requireLocal();
    await this.load();
    const { records } = this;
    const key = await this.remoteLink.openKey(input.key);
    const url = normalizeGatewayUrl(input.baseUrl);
    if (!key && providerPreset(url)?.auth.openai !== 'none') throw new Error(t('catalog:gateway.emptyKey'));
    if (gatewayUrlWarning(input.baseUrl) === 'public-http' && !input.confirmInsecureHttp)
      throw new GatewayInsecureUrlError(t('catalog:gateway.insecureHttp'));
    const id = uniqueGatewayId(gatewayIdFromHost(new URL(url.origin).host), [
      ...records.gateways.map((g) => g.id),
      ...records.retired,
    ]);
    let keySet = false;
    try {
      const proxy = checkProxy(input.proxy);
      records.startProgress(id, ['connect', 'models', 'prices', 'balance']);
      if (key) {
        await native('gateway_key_set', { id, key });
        keySet = true;
      }
      await records.syncRoutes([{ id, bases: [`${url.origin}/`], proxy }]);
      records.stepUpdate(id, { id: 'connect', status: 'running' });
      let connection;
      try {
        connection = await connectGateway(id, input.baseUrl);
      } catch (error) {
        records.stepUpdate(id, { id: 'connect', status: 'failed', error: (error as Error).message });
        throw error;
      }
      records.stepUpdate(id, {
        id: 'connect',
        status: 'done',
        info: { kind: connection.kind, version: connection.version },
      });
      const now = this.now();
      const names = records.gateways.map((g) => g.name);
      const givenName = input.name?.trim();
      const { suggestedName, ...rest } = connection;
      let record: GatewayRecord = {
        ...rest,
        name: uniqueName(givenName || suggestedName, names),
        proxy,
        priceMultiplier: positive(input.priceMultiplier) ? input.priceMultiplier : 1,
        enabled: true,
        createdAt: now,
        updatedAt: now,
      };
      await records.syncRoutes([routeOf(record)]);
      record = await refreshGatewayData(
        record,
        { models: true, prices: true },
        { onStep: (s) => records.stepUpdate(id, s), now: this.now, referencePrice: this.deps.referencePrice },
      );
      if (record.models.length === 0) throw new Error(t('catalog:gateway.noModels'));
      if (!givenName && record.upstreamGroup)
        record.name = uniqueName(`${suggestedName} · ${record.upstreamGroup}`, names);
      const probeList = this.probeList(record, input.probe ?? 'recommended');
      if (probeList.length > 0) {
        record.probe = {
          gating: true,
          startedAt: now,
          total: probeList.length,
          pending: Object.fromEntries(probeList.map((m) => [m, 'queued' as const])),
        };
      }
      records.gateways.push(record);
      await records.persist();
      if (record.probe) this.probes.start(id);
      return records.view(record);
    } catch (error) {
      if (keySet) await native('gateway_key_delete', { id }).catch(() => undefined);
      await records.syncRoutes().catch(() => undefined);
      throw mapError(error);
    } finally {
      records.clearProgress(id);
    }
  }

  private probeList(g: GatewayRecord, choice: 'none' | 'recommended' | 'all' | string[]): string[] {
    const ids = g.models.map((m) => m.id);
    if (choice === 'none') return [];
    if (choice === 'all') return ids;
    if (Array.isArray(choice)) return choice.filter((m) => ids.includes(m));
    return recommendedModels(ids);
  }

  refreshGateway(
    id: string,
    options: { models?: boolean; prices?: boolean; caps?: string[]; wait?: boolean } = {},
  ): Promise<GatewayView> {
    if (this.remoteLink.active()) return this.remoteLink.forward<GatewayView>('refreshGateway', [id, options]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.records.find(id);
      const models = options.models ?? true;
      const prices = options.prices ?? true;
      let next: GatewayRecord = current;
      if (models || prices) {
        this.records.startProgress(id, prices ? ['models', 'prices', 'balance'] : ['models']);
        try {
          const refreshed = await refreshGatewayData(
            current,
            { models, prices },
            { onStep: (s) => this.records.stepUpdate(id, s), now: this.now, referencePrice: this.deps.referencePrice },
          );
          const probed = new Map(current.models.filter((m) => m.capAt !== undefined).map((m) => [m.id, m]));
          refreshed.models = refreshed.models.map((m) => {
            const old = probed.get(m.id);
            return old ? { ...m, cap: old.cap, capAt: old.capAt, capRev: old.capRev } : m;
          });
          const latest = this.records.gateways.find((g) => g.id === id);
          if (latest?.probe) refreshed.probe = latest.probe;
          next = refreshed;
        } catch (error) {
          throw mapError(error);
        } finally {
          this.records.clearProgress(id);
        }
      }
      if (options.caps && options.caps.length > 0) {
        const known = new Set(next.models.map((m) => m.id));
        const queued = options.caps.filter((m) => known.has(m));
        if (queued.length > 0) {
          const probe = next.probe ?? { gating: false, startedAt: this.now(), total: 0, pending: {} };
          const pending = { ...probe.pending };
          for (const m of queued) if (!pending[m]) pending[m] = 'queued';
          next = { ...next, probe: { ...probe, pending, total: Object.keys(pending).length } };
        }
      }
      this.records.replace(next);
      await this.records.persist();
      if (next.probe && !this.probes.running(id)) this.probes.start(id);
      return this.records.view(next);
    }).then(async (view) => {
      if (options.wait) await this.probeJob(id);
      return this.get(id) ?? view;
    });
  }

  updateGateway(id: string, input: UpdateGatewayInput): Promise<GatewayView> {
    if (this.remoteLink.active()) return this.remoteLink.forward<GatewayView>('updateGateway', [id, input]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.records.find(id);
      const next: GatewayRecord = { ...current, models: current.models.map((m) => ({ ...m })) };
      if (input.name !== undefined) {
        const name = input.name.trim();
        if (!name) throw new Error(t('catalog:gateway.emptyName'));
        next.name = uniqueName(
          name,
          this.records.gateways.filter((g) => g.id !== id).map((g) => g.name),
        );
      }
      if (input.proxy !== undefined) next.proxy = checkProxy(input.proxy);
      if (input.priceMultiplier !== undefined) {
        const m = input.priceMultiplier;
        if (!(typeof m === 'number' && Number.isFinite(m) && m > 0 && m <= 1000))
          throw new Error(t('catalog:gateway.badMultiplier'));
        next.priceMultiplier = m;
      }
      if (input.enabled !== undefined) next.enabled = input.enabled;
      for (const [modelId, change] of Object.entries(input.models ?? {})) {
        const model = next.models.find((m) => m.id === modelId);
        if (!model) continue;
        if (change.manualPrice === null) delete model.manualPrice;
        else if (change.manualPrice !== undefined) model.manualPrice = change.manualPrice;
        if (change.hidden === true) model.hidden = true;
        else if (change.hidden === false) delete model.hidden;
      }
      next.updatedAt = this.now();
      this.records.replace(next);
      await this.records.persist();
      return this.records.view(next);
    });
  }

  removeGateway(id: string): Promise<void> {
    if (this.remoteLink.active()) return this.remoteLink.forward<void>('removeGateway', [id]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      this.records.find(id);
      this.probes.stop(id);
      this.records.retire(id);
      await this.ledger.forget(id);
      await native('gateway_key_delete', { id }).catch(() => undefined);
      await this.records.persist();
    });
  }

  setGatewayKey(id: string, key: string | SealedGatewayKey): Promise<GatewayView> {
    if (this.remoteLink.active())
      return this.remoteLink
        .seal(key)
        .then((sealed) => this.remoteLink.forward<GatewayView>('setGatewayKey', [id, sealed]));
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.records.find(id);
      const trimmed = await this.remoteLink.openKey(key);
      if (!trimmed) throw new Error(t('catalog:gateway.emptyKey'));
      const staged = `staged-${this.now().toString(36)}`;
      try {
        await native('gateway_key_set', { id: staged, key: trimmed });
        await this.records.syncRoutes([{ ...routeOf(current), id: staged }]);
        const refreshed = await refreshGatewayData(
          { ...current, id: staged },
          { models: true, prices: true },
          { now: this.now, referencePrice: this.deps.referencePrice },
        );
        await native('gateway_key_set', { id, key: trimmed });
        const probed = new Map(current.models.filter((m) => m.capAt !== undefined).map((m) => [m.id, m]));
        const next: GatewayRecord = {
          ...refreshed,
          id,
          models: refreshed.models.map((m) => {
            const old = probed.get(m.id);
            return old ? { ...m, cap: old.cap, capAt: old.capAt, capRev: old.capRev } : m;
          }),
        };
        if (current.probe) next.probe = current.probe;
        this.records.replace(next);
        await this.records.persist();
        return this.records.view(next);
      } catch (error) {
        throw mapError(error);
      } finally {
        await native('gateway_key_delete', { id: staged }).catch(() => undefined);
        await this.records.syncRoutes().catch(() => undefined);
      }
    });
  }

  async gatewayBill(id: string, options: { reconcile?: boolean } = {}): Promise<GatewayBill> {
    if (this.remoteLink.active()) return this.remoteLink.forward<GatewayBill>('gatewayBill', [id, options], false);
    await this.load();
    const gateway = this.records.find(id);
    await this.ledger.load();
    const bill: GatewayBill = { entries: [] };
    if (options.reconcile && isRelayKind(gateway.kind) && nativeAvailable()) {
      try {
        const rows = await upstreamLog(gateway);
        bill.upstreamCount = rows.length;
        bill.unmatched = this.reconcileLedger(id, rows, gateway.quotaPerUnit ?? 500000);
      } catch (error) {
        bill.reconcileError = (error as Error).message;
      }
    }
    bill.entries = this.ledger.latestOf(id);
    return bill;
  }

  /** Lays the upstream's own costs over the ledger entries with the same request ids. */
  reconcileLedger(id: string, rows: UpstreamLogRow[], quotaPerUnit = 500000): { count: number; usd: number } {
    return this.ledger.reconcile(id, rows, quotaPerUnit);
  }

  // ---- probing ----

  /** A model put to use that nobody probed yet gets one probe, once per page; resolves when it is done. */
  requestModelProbe(groupCode: string, model: string): Promise<void> | undefined {
    return this.probes.requestModelProbe(groupCode, model);
  }

  /**
   * The capability a turn uses for a gateway model: the probed one; for a model nobody probed
   * yet, the probe of its first use (waited for at most `waitMs`); else the format guess. A group
   * that cannot serve the model fails with a text that names the gateway and what to do.
   */
  async turnCapability(
    groupCode: string,
    model: string,
    signal?: AbortSignal,
    waitMs = PROBE_WAIT_MS,
  ): Promise<ModelCapability> {
    await this.load();
    const id = gatewayIdOfGroup(groupCode) ?? groupCode;
    const found = this.records.gateways.find((x) => x.id === id);
    if (!found) throw new GatewayUnavailableError(t('catalog:gateway.notConfigured', { id }));
    if (!found.enabled) throw new GatewayUnavailableError(t('catalog:gateway.turnedOff', { name: found.name }));
    if (!found.models.some((m) => m.id === model))
      throw new GatewayUnavailableError(t('catalog:gateway.modelGone', { name: found.name, model }));
    const probing =
      this.probes.requestModelProbe(groupCode, model) ?? (found.probe?.pending[model] ? this.probeJob(id) : undefined);
    if (probing) await boundedWait(probing, waitMs, signal);
    const g = this.records.gateways.find((x) => x.id === id) ?? found;
    const entry = g.models.find((m) => m.id === model);
    return entry?.cap ?? formatGuess(g, entry ?? { id: model });
  }

  // ---- groups and the transport ----

  private creditsPerUsd(): number {
    const user = this.deps.userRecord?.() ?? diskCache.data<UserRecord>('userInfo');
    const rate = user?.pricing_config?.usd_to_cny_rate;
    const credits = user?.settings?.cnyToCreditsRate;
    return (positive(rate) ? rate : 1) * (positive(credits) ? credits : 20000);
  }

  visibleModels(g: GatewayRecord): GatewayModelEntry[] {
    return g.models.filter((m) => !m.hidden && m.cap?.status !== 'failed');
  }

  /** Enabled gateways whose first probe is done, as model groups "gw:" + id. */
  groups(): ModelGroup[] {
    const perUsd = this.creditsPerUsd();
    return this.records.gateways
      .filter((g) => g.enabled && !g.probe?.gating)
      .map((g) => {
        const visible = this.visibleModels(g);
        const ratio = g.upstreamGroupRatio ?? 1;
        const group: ModelGroup = {
          code: gatewayGroupCode(g.id),
          name: g.name,
          description: g.baseUrl,
          multiplier: g.priceMultiplier,
          model_count: visible.length,
          channel_count: 1,
          models: visible.map((m) => m.id).sort(),
          pricing: Object.fromEntries(
            visible.map((m) => [
              m.id,
              m.manualPrice ? gatewayPriceEntry(m.manualPrice, perUsd) : gatewayPriceEntry(m.price, perUsd, ratio),
            ]),
          ),
          suggest_models: recommendedModels(visible.map((m) => m.id)),
        };
        if (g.upstreamGroupRatio !== undefined) group.upstream_ratio = g.upstreamGroupRatio;
        return group;
      });
  }

  /** The service's groups without gateway codes, followed by the gateway groups. */
  mergeGroups(groups: ModelGroup[]): ModelGroup[] {
    return [...groups.filter((g) => !gatewayIdOfGroup(g.code)), ...this.groups()];
  }

  /** The account record as a gateway group's models show it. */
  userInfoFor(groupCode: string, user: UserRecord, serviceGroups: ModelGroup[] = []): UserRecord {
    const g = this.getByGroup(groupCode);
    if (!g) return user;
    const group = this.groups().find((x) => x.code === groupCode);
    const models: ModelRow[] = this.visibleModels(g).map((m) => {
      const entry = group?.pricing?.[m.id] ?? {};
      const cap = m.cap ?? formatGuess(g, m);
      return {
        ...(entry as Partial<ModelRow>),
        model: m.id,
        type: entry.billing_type === 'times' ? 'times' : 'token',
        cap,
        max: cap.context_window,
        vendor: g.name,
      } as ModelRow;
    });
    const union = new Map<string, ModelRow>();
    for (const row of user.allModels ?? user.models ?? []) union.set(row.model, row);
    for (const sg of serviceGroups)
      for (const name of Object.keys(sg.pricing ?? {}))
        if (!union.has(name)) union.set(name, { model: name, ...(sg.pricing?.[name] ?? {}) });
    for (const row of models) union.set(row.model, row);
    return {
      ...user,
      models,
      allModels: [...union.values()],
      groupModels: { ...(user.groupModels ?? {}), [groupCode]: models.map((m) => m.model) },
      groupPricing: {
        ...(user.groupPricing ?? {}),
        [groupCode]: (group?.pricing ?? {}) as Record<string, Partial<ModelRow>>,
      },
      suggest_models: group?.suggest_models ?? [],
      pricing_config: { ...(user.pricing_config ?? {}), price_multiplier: 1, group_multiplier: g.priceMultiplier },
    };
  }

  /** Capability and labels of a gateway model (probed, else guessed). */
  modelCapability(groupCode: string, model: string): { cap?: ModelCapability; func?: unknown } | undefined {
    const g = this.getByGroup(groupCode);
    const m = g?.models.find((x) => x.id === model);
    if (!g || !m) return undefined;
    return { cap: m.cap ?? formatGuess(g, m) };
  }

  /** The transport's view of the gateways. */
  lookup(): GatewayLookup {
    return {
      get: (id): TransportGateway | undefined => {
        const g = this.records.gateways.find((x) => x.id === id);
        if (!g) return undefined;
        const record: TransportGateway = {
          id: g.id,
          name: g.name,
          enabled: g.enabled,
          openaiEndpoint: g.endpoints.openai,
          auth: (format: WireFormat) => g.auth[format === 'responses' ? 'openai' : format] ?? 'bearer',
        };
        if (g.endpoints.claude) record.claudeEndpoint = g.endpoints.claude;
        if (g.endpoints.gemini) record.geminiEndpoint = g.endpoints.gemini;
        return record;
      },
    };
  }

  apiKeyOf(id: string): string {
    return gatewayApiKey(id);
  }

  // ---- metering ----

  /**
   * Records a successful gateway call in the ledger and adds its cost to the usage: the upstream's
   * own cost when it reports one (exact), else an estimate from the model's price.
   */
  meterGatewayCall(
    request: Pick<ModelRequest, 'model'>,
    response: ModelResponse,
    gatewayId: string,
    exchange: { requestId?: string; body?: unknown } = {},
  ): Promise<ModelResponse> {
    return this.ledger.meter(
      request,
      response,
      gatewayId,
      () => this.records.byId(gatewayId),
      () => this.creditsPerUsd(),
      exchange,
    );
  }

  ledgerEntries(): GatewayLedgerEntry[] {
    return this.ledger.all();
  }

  /** Stops probe jobs and timers (tests, sign-out). */
  dispose(): void {
    this.probes.dispose();
    this.ledger.dispose();
  }
}

export const gatewayStore = new GatewayStore({ probeRetryDelayMs: PROBE_RETRY_DELAY_MS });
