import { getHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import { costOfUsage, roundTo, type ModelPrice, type UsageCounts } from '../billing/prices';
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
import { modelKind } from '../catalog/modelKind';
import type { ModelGroup, ModelRow, UserRecord } from '../catalog/types';
import type { GatewayLookup, GatewayRecord as TransportGateway } from '../transportConfig';
import type { CallUsage, ModelRequest, ModelResponse, WireFormat } from '../types';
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
import { recommendedModels } from './limits';
import { probeGatewayModel } from './probe';
import {
  createSealKey,
  isSealedKey,
  openSealedKey,
  sealGatewayKey,
  SEAL_TEXTS,
  type SealedGatewayKey,
  type SealKeyPair,
  type SealPublicKey,
} from './sealing';
import { gatewayUrlWarning, normalizeGatewayUrl, providerPreset } from './url';
import {
  isRelayKind,
  type GatewayKeyStatus,
  type GatewayModelEntry,
  type GatewayProgress,
  type GatewayRecord,
  type GatewayView,
  type ProgressStep,
  type ProxyChoice,
  type StepId,
} from './types';

export const PROBE_REVISION = 2;
const PROBE_WORKERS = 8;
const RETIRED_LIMIT = 200;
const LEDGER_PER_GATEWAY = 400;
const KEY_TOO_LONG_MAX = 1280;
/** How long a turn waits for the probe of a model's first use before it goes on with the guess. */
export const PROBE_WAIT_MS = 30_000;

export interface GatewayLedgerEntry {
  at: number;
  gatewayId: string;
  model: string;
  requestId?: string;
  prompt: number;
  completion: number;
  cacheRead?: number;
  cacheWrite?: number;
  usd?: number;
  exact: boolean;
  tier?: string;
  actualUsd?: number;
  actualTier?: string;
}

export interface CreateGatewayInput {
  name?: string;
  baseUrl: string;
  key?: string | SealedGatewayKey;
  proxy?: ProxyChoice;
  priceMultiplier?: number;
  probe?: 'none' | 'recommended' | string[];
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

export interface GatewayBill {
  entries: GatewayLedgerEntry[];
  upstreamCount?: number;
  unmatched?: { count: number; usd: number };
  reconcileError?: string;
}

export interface GatewayStoreDeps {
  backend?: MultiDocBackend;
  ledgerBackend?: DocBackend;
  now?: () => number;
  probe?: typeof probeGatewayModel;
  referencePrice?: ReferencePriceLookup;
  /** The cached account record (for credits per USD). */
  userRecord?: () => UserRecord | undefined;
}

type Listener = () => void;

/** The executor's gateway document as a remote controller reads it. */
export interface RemoteGatewayDocument {
  v: 1;
  gateways: GatewayView[];
  sealKey?: SealPublicKey | null;
  progress?: Record<string, GatewayProgress>;
}

/** How a controller reaches the executor's gateway store. */
export interface RemoteGatewayLink {
  doc(): Promise<RemoteGatewayDocument>;
  op(name: string, args: unknown[]): Promise<unknown>;
}

interface ProbeJob {
  controller: AbortController;
  done: Promise<void>;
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

function nativeAvailable(): boolean {
  return getHost().kind !== 'web';
}

function native<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  return getHost().native<T>(command, args);
}

function originOf(url: string): string {
  return `${new URL(url).origin}/`;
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

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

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
  private gateways: GatewayRecord[] = [];
  private retired: string[] = [];
  private keys = new Map<string, GatewayKeyStatus>();
  private progressMap = new Map<string, GatewayProgress>();
  private ledger: GatewayLedgerEntry[] = [];
  private ledgerLoaded = false;
  private ledgerTimer: ReturnType<typeof setTimeout> | null = null;
  private probeSaveTimer: ReturnType<typeof setTimeout> | null = null;
  private loading: Promise<void> | null = null;
  private isLoaded = false;
  private rev = 0;
  private readonly listeners = new Set<Listener>();
  private queue: Promise<unknown> = Promise.resolve();
  private readonly jobs = new Map<string, ProbeJob>();
  private readonly onDemand = new Set<string>();
  private readonly backend: MultiDocBackend;
  private readonly ledgerBackend: DocBackend;
  private readonly now: () => number;
  private readonly probe: typeof probeGatewayModel;
  private sealKey: Promise<SealKeyPair> | null = null;
  private sealedOnly = false;
  private remoteLink: RemoteGatewayLink | null = null;
  private remoteSealKey: SealPublicKey | null = null;

  constructor(private readonly deps: GatewayStoreDeps = {}) {
    this.backend =
      deps.backend ??
      kvMultiBackend('gateways.json', { gateways: 'quorvik.gateways', retiredIds: 'quorvik.gateways.retired' });
    this.ledgerBackend = deps.ledgerBackend ?? kvDocBackend('gateway-ledger.json', 'entries', 'quorvik.gateway-ledger');
    this.now = deps.now ?? Date.now;
    this.probe = deps.probe ?? probeGatewayModel;
  }

  // ---- reading ----

  list(): GatewayView[] {
    return this.gateways.map((g) => this.view(g));
  }

  get(id: string): GatewayView | undefined {
    const g = this.gateways.find((x) => x.id === id);
    return g ? this.view(g) : undefined;
  }

  getByGroup(code: string): GatewayView | undefined {
    const id = gatewayIdOfGroup(code);
    return id ? this.get(id) : undefined;
  }

  loaded(): boolean {
    return this.isLoaded;
  }

  remote(): boolean {
    return this.remoteLink !== null;
  }

  /** Shows (and operates) the gateways of the computer this desktop controls. */
  async enter(link: RemoteGatewayLink): Promise<void> {
    for (const job of this.jobs.values()) job.controller.abort();
    this.jobs.clear();
    this.remoteLink = link;
    this.gateways = [];
    this.keys = new Map();
    this.progressMap = new Map();
    this.notify();
    await this.readRemote();
  }

  /** Back to this computer's own gateways. */
  async leave(): Promise<void> {
    this.remoteLink = null;
    this.remoteSealKey = null;
    this.isLoaded = false;
    this.loading = null;
    await this.load();
  }

  private async readRemote(): Promise<void> {
    const link = this.remoteLink;
    if (!link) return;
    const doc = await link.doc();
    if (this.remoteLink !== link) return;
    const views = Array.isArray(doc.gateways) ? doc.gateways : [];
    this.gateways = views.map(({ key: _key, ...record }) => record as GatewayRecord);
    this.keys = new Map(views.map((v) => [v.id, v.key ?? { present: false }]));
    this.progressMap = new Map(Object.entries(doc.progress ?? {}));
    this.remoteSealKey = doc.sealKey ?? null;
    this.isLoaded = true;
    this.notify();
  }

  private async forward<T>(name: string, args: unknown[], reload = true): Promise<T> {
    const link = this.remoteLink as RemoteGatewayLink;
    const answer = (await link.op(name, args)) as T;
    if (reload) await this.readRemote();
    return answer;
  }

  private async sealForRemote(key: string | SealedGatewayKey | undefined): Promise<SealedGatewayKey | undefined> {
    if (key === undefined || isSealedKey(key)) return key;
    const trimmed = key.trim();
    return trimmed ? sealGatewayKey(trimmed, this.remoteSealKey) : undefined;
  }

  progress(id: string): GatewayProgress | undefined {
    return this.progressMap.get(id);
  }

  revision(): number {
    return this.rev;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The running probe job of a gateway, if any. */
  probeJob(id: string): Promise<void> | undefined {
    return this.jobs.get(id)?.done;
  }

  retiredIds(): string[] {
    return [...this.retired];
  }

  private view(g: GatewayRecord): GatewayView {
    return { ...g, key: this.keys.get(g.id) ?? { present: false } };
  }

  private notify(): void {
    this.rev += 1;
    for (const l of [...this.listeners]) l();
  }

  // ---- loading and persisting ----

  /** Loads once; later calls share the first load. */
  load(): Promise<void> {
    this.loading ??= this.doLoad();
    return this.loading;
  }

  private async doLoad(): Promise<void> {
    let doc: Record<string, unknown> = {};
    try {
      doc = await this.backend.read(['gateways', 'retiredIds']);
    } catch {
      doc = {};
    }
    const list = Array.isArray(doc.gateways) ? doc.gateways : [];
    this.gateways = list.filter(
      (g): g is GatewayRecord =>
        !!g &&
        typeof g === 'object' &&
        typeof (g as GatewayRecord).id === 'string' &&
        typeof (g as GatewayRecord).endpoints?.openai === 'string',
    );
    this.retired = Array.isArray(doc.retiredIds)
      ? doc.retiredIds.filter((x): x is string => typeof x === 'string').slice(-RETIRED_LIMIT)
      : [];
    this.isLoaded = true;
    if (nativeAvailable()) {
      await this.syncRoutes().catch(() => undefined);
      await this.reloadKeyStatuses();
      this.startupProbePass();
    }
    this.notify();
  }

  private routeOf(g: Pick<GatewayRecord, 'id' | 'baseUrl' | 'endpoints' | 'proxy'>): {
    id: string;
    bases: string[];
    proxy: ProxyChoice;
  } {
    const bases = new Set<string>();
    for (const url of [g.baseUrl, g.endpoints.openai, g.endpoints.claude, g.endpoints.gemini]) {
      if (url) {
        try {
          bases.add(originOf(url));
        } catch {
          // an unparsable endpoint adds no base
        }
      }
    }
    return { id: g.id, bases: [...bases], proxy: g.proxy ?? { mode: 'inherit' } };
  }

  private async syncRoutes(extra: { id: string; bases: string[]; proxy: ProxyChoice }[] = []): Promise<void> {
    if (!nativeAvailable() || this.remoteLink) return;
    const routes = this.gateways.map((g) => this.routeOf(g));
    for (const r of extra) {
      const i = routes.findIndex((x) => x.id === r.id);
      if (i >= 0) routes[i] = r;
      else routes.push(r);
    }
    await native('gateway_sync', { routes });
  }

  private async reloadKeyStatuses(): Promise<void> {
    const next = new Map<string, GatewayKeyStatus>();
    await Promise.all(
      this.gateways.map(async (g) => {
        try {
          const status = await native<{ present: boolean; hint: string | null }>('gateway_key_status', { id: g.id });
          next.set(g.id, status.hint ? { present: status.present, hint: status.hint } : { present: status.present });
        } catch {
          next.set(g.id, { present: false });
        }
      }),
    );
    this.keys = next;
  }

  private async persist(): Promise<void> {
    if (this.remoteLink) throw new Error('Local gateways must not be written while in remote mode');
    await this.backend.write({ gateways: this.gateways, retiredIds: this.retired });
    await this.syncRoutes();
    if (nativeAvailable()) await this.reloadKeyStatuses();
    this.notify();
  }

  private schedulePersistProbe(): void {
    if (this.probeSaveTimer) clearTimeout(this.probeSaveTimer);
    this.probeSaveTimer = setTimeout(() => {
      this.probeSaveTimer = null;
      this.backend.write({ gateways: this.gateways, retiredIds: this.retired }).catch(() => undefined);
    }, 400);
  }

  /** Writes pending probe state at once (tests and quit). */
  async flush(): Promise<void> {
    if (this.probeSaveTimer) {
      clearTimeout(this.probeSaveTimer);
      this.probeSaveTimer = null;
      await this.backend.write({ gateways: this.gateways, retiredIds: this.retired }).catch(() => undefined);
    }
    if (this.ledgerTimer) {
      clearTimeout(this.ledgerTimer);
      this.ledgerTimer = null;
      await this.ledgerBackend.write(this.ledger).catch(() => undefined);
    }
  }

  private serial<T>(op: () => Promise<T>): Promise<T> {
    const run = this.queue.then(op, op);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private setProgress(id: string, steps: StepId[]): void {
    this.progressMap.set(id, { steps: steps.map((s) => ({ id: s, status: 'pending' })) });
    this.notify();
  }

  private stepUpdate(id: string, step: ProgressStep): void {
    const p = this.progressMap.get(id);
    if (!p) return;
    const i = p.steps.findIndex((s) => s.id === step.id);
    if (i >= 0) p.steps[i] = step;
    else p.steps.push(step);
    this.progressMap.set(id, { steps: [...p.steps] });
    this.notify();
  }

  private clearProgress(id: string): void {
    if (this.progressMap.delete(id)) this.notify();
  }

  private requireLocal(): void {
    if (this.remoteLink) throw new Error('Local gateways must not be written while in remote mode');
    if (!nativeAvailable()) throw new Error(t('catalog:gateway.needsApp'));
  }

  private find(id: string): GatewayRecord {
    const g = this.gateways.find((x) => x.id === id);
    if (!g) throw new Error(t('catalog:gateway.notConfigured', { id }));
    return g;
  }

  private replace(next: GatewayRecord): void {
    const i = this.gateways.findIndex((g) => g.id === next.id);
    if (i >= 0) this.gateways[i] = next;
  }

  // ---- keys from a remote controller ----

  /** While this page serves a remote controller, keys must arrive sealed for it. */
  requireSealedKeys(on: boolean): void {
    this.sealedOnly = on;
  }

  private pageSealKey(): Promise<SealKeyPair> {
    this.sealKey ??= createSealKey(this.now());
    return this.sealKey;
  }

  /** The document a remote controller reads: gateways, the page's seal key and progress. */
  async exportDocument(): Promise<{
    v: 1;
    gateways: GatewayView[];
    sealKey: SealPublicKey;
    progress: Record<string, GatewayProgress>;
  }> {
    await this.load();
    const { kid, jwk } = await this.pageSealKey();
    return { v: 1, gateways: this.list(), sealKey: { kid, jwk }, progress: Object.fromEntries(this.progressMap) };
  }

  private async openKey(key: string | SealedGatewayKey | undefined): Promise<string> {
    if (isSealedKey(key)) return (await openSealedKey(key, await this.pageSealKey())).trim();
    if (this.sealedOnly && key !== undefined && key !== '') throw new Error(SEAL_TEXTS.unsealed);
    return (key ?? '').trim();
  }

  // ---- operations ----

  createGateway(input: CreateGatewayInput): Promise<GatewayView> {
    if (this.remoteLink) {
      return this.sealForRemote(input.key).then((key) =>
        this.forward<GatewayView>('createGateway', [{ ...input, key }]),
      );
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
    const key = await this.openKey(input.key);
    const url = normalizeGatewayUrl(input.baseUrl);
    if (!key && providerPreset(url)?.auth.openai !== 'none') throw new Error(t('catalog:gateway.emptyKey'));
    if (gatewayUrlWarning(input.baseUrl) === 'public-http' && !input.confirmInsecureHttp)
      throw new GatewayInsecureUrlError(t('catalog:gateway.insecureHttp'));
    const id = uniqueGatewayId(gatewayIdFromHost(new URL(url.origin).host), [
      ...this.gateways.map((g) => g.id),
      ...this.retired,
    ]);
    let keySet = false;
    try {
      const proxy = checkProxy(input.proxy);
      this.setProgress(id, ['connect', 'models', 'prices', 'balance']);
      if (key) {
        await native('gateway_key_set', { id, key });
        keySet = true;
      }
      await this.syncRoutes([{ id, bases: [`${url.origin}/`], proxy }]);
      this.stepUpdate(id, { id: 'connect', status: 'running' });
      let connection;
      try {
        connection = await connectGateway(id, input.baseUrl);
      } catch (error) {
        this.stepUpdate(id, { id: 'connect', status: 'failed', error: (error as Error).message });
        throw error;
      }
      this.stepUpdate(id, {
        id: 'connect',
        status: 'done',
        info: { kind: connection.kind, version: connection.version },
      });
      const now = this.now();
      const names = this.gateways.map((g) => g.name);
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
      await this.syncRoutes([this.routeOf(record)]);
      record = await refreshGatewayData(
        record,
        { models: true, prices: true },
        { onStep: (s) => this.stepUpdate(id, s), now: this.now, referencePrice: this.deps.referencePrice },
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
      this.gateways.push(record);
      await this.persist();
      if (record.probe) this.startProbeJob(id);
      return this.view(record);
    } catch (error) {
      if (keySet) await native('gateway_key_delete', { id }).catch(() => undefined);
      await this.syncRoutes().catch(() => undefined);
      throw mapError(error);
    } finally {
      this.clearProgress(id);
    }
  }

  private probeList(g: GatewayRecord, choice: 'none' | 'recommended' | string[]): string[] {
    const ids = g.models.map((m) => m.id);
    if (choice === 'none') return [];
    if (Array.isArray(choice)) return choice.filter((m) => ids.includes(m));
    return recommendedModels(ids);
  }

  refreshGateway(
    id: string,
    options: { models?: boolean; prices?: boolean; caps?: string[]; wait?: boolean } = {},
  ): Promise<GatewayView> {
    if (this.remoteLink) return this.forward<GatewayView>('refreshGateway', [id, options]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.find(id);
      const models = options.models ?? true;
      const prices = options.prices ?? true;
      let next: GatewayRecord = current;
      if (models || prices) {
        this.setProgress(id, prices ? ['models', 'prices', 'balance'] : ['models']);
        try {
          const refreshed = await refreshGatewayData(
            current,
            { models, prices },
            { onStep: (s) => this.stepUpdate(id, s), now: this.now, referencePrice: this.deps.referencePrice },
          );
          const probed = new Map(current.models.filter((m) => m.capAt !== undefined).map((m) => [m.id, m]));
          refreshed.models = refreshed.models.map((m) => {
            const old = probed.get(m.id);
            return old ? { ...m, cap: old.cap, capAt: old.capAt, capRev: old.capRev } : m;
          });
          const latest = this.gateways.find((g) => g.id === id);
          if (latest?.probe) refreshed.probe = latest.probe;
          next = refreshed;
        } catch (error) {
          throw mapError(error);
        } finally {
          this.clearProgress(id);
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
      this.replace(next);
      await this.persist();
      if (next.probe && !this.jobs.has(id)) this.startProbeJob(id);
      return this.view(next);
    }).then(async (view) => {
      if (options.wait) await this.probeJob(id);
      return this.get(id) ?? view;
    });
  }

  updateGateway(id: string, input: UpdateGatewayInput): Promise<GatewayView> {
    if (this.remoteLink) return this.forward<GatewayView>('updateGateway', [id, input]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.find(id);
      const next: GatewayRecord = { ...current, models: current.models.map((m) => ({ ...m })) };
      if (input.name !== undefined) {
        const name = input.name.trim();
        if (!name) throw new Error(t('catalog:gateway.emptyName'));
        next.name = uniqueName(
          name,
          this.gateways.filter((g) => g.id !== id).map((g) => g.name),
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
      this.replace(next);
      await this.persist();
      return this.view(next);
    });
  }

  removeGateway(id: string): Promise<void> {
    if (this.remoteLink) return this.forward<void>('removeGateway', [id]);
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      this.find(id);
      this.jobs.get(id)?.controller.abort();
      this.jobs.delete(id);
      this.retired = [...this.retired.filter((x) => x !== id), id].slice(-RETIRED_LIMIT);
      this.gateways = this.gateways.filter((g) => g.id !== id);
      await this.loadLedger();
      this.ledger = this.ledger.filter((e) => e.gatewayId !== id);
      this.scheduleLedgerSave();
      await native('gateway_key_delete', { id }).catch(() => undefined);
      await this.persist();
    });
  }

  setGatewayKey(id: string, key: string | SealedGatewayKey): Promise<GatewayView> {
    if (this.remoteLink)
      return this.sealForRemote(key).then((sealed) => this.forward<GatewayView>('setGatewayKey', [id, sealed]));
    return this.serial(async () => {
      this.requireLocal();
      await this.load();
      const current = this.find(id);
      const trimmed = await this.openKey(key);
      if (!trimmed) throw new Error(t('catalog:gateway.emptyKey'));
      const staged = `staged-${this.now().toString(36)}`;
      try {
        await native('gateway_key_set', { id: staged, key: trimmed });
        await this.syncRoutes([{ ...this.routeOf(current), id: staged }]);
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
        this.replace(next);
        await this.persist();
        return this.view(next);
      } catch (error) {
        throw mapError(error);
      } finally {
        await native('gateway_key_delete', { id: staged }).catch(() => undefined);
        await this.syncRoutes().catch(() => undefined);
      }
    });
  }

  async gatewayBill(id: string, options: { reconcile?: boolean } = {}): Promise<GatewayBill> {
    if (this.remoteLink) return this.forward<GatewayBill>('gatewayBill', [id, options], false);
    await this.load();
    const gateway = this.find(id);
    await this.loadLedger();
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
    bill.entries = this.ledger
      .filter((e) => e.gatewayId === id)
      .slice(-200)
      .reverse();
    return bill;
  }

  /** Lays the upstream's own costs over the ledger entries with the same request ids. */
  reconcileLedger(id: string, rows: UpstreamLogRow[], quotaPerUnit = 500000): { count: number; usd: number } {
    const byRequest = new Map(rows.filter((r) => r.requestId).map((r) => [r.requestId as string, r]));
    const mine = this.ledger.filter((e) => e.gatewayId === id);
    let changed = false;
    const matched = new Set<string>();
    for (const entry of mine) {
      const row = entry.requestId ? byRequest.get(entry.requestId) : undefined;
      if (!row) continue;
      matched.add(entry.requestId as string);
      const usd = row.quota / quotaPerUnit;
      if (entry.actualUsd !== usd || entry.actualTier !== row.tier) {
        entry.actualUsd = usd;
        if (row.tier !== undefined) entry.actualTier = row.tier;
        changed = true;
      }
    }
    if (changed) this.scheduleLedgerSave();
    const first = mine.length > 0 ? Math.min(...mine.map((e) => e.at)) : undefined;
    const unmatched = rows.filter(
      (r) =>
        !(r.requestId && matched.has(r.requestId)) && (first === undefined || r.createdAt * 1000 >= first - 60_000),
    );
    return { count: unmatched.length, usd: unmatched.reduce((sum, r) => sum + r.quota / quotaPerUnit, 0) };
  }

  // ---- probing ----

  private startupProbePass(): void {
    // Only probes a user started (and that did not finish) resume. Re-probing models whose
    // capability came from an older probe revision would spend upstream credit without the user
    // asking, so that pass is left to an explicit refresh.
    for (const g of this.gateways) {
      if (!g.probe || Object.keys(g.probe.pending).length === 0) continue;
      const pending = Object.fromEntries(Object.keys(g.probe.pending).map((m) => [m, 'queued' as const]));
      this.replace({ ...g, probe: { ...g.probe, pending } });
      this.startProbeJob(g.id);
    }
  }

  /** A model put to use that nobody probed yet gets one probe, once per page; resolves when it is done. */
  requestModelProbe(groupCode: string, model: string): Promise<void> | undefined {
    const id = gatewayIdOfGroup(groupCode);
    if (!id) return undefined;
    const g = this.gateways.find((x) => x.id === id);
    const entry = g?.models.find((m) => m.id === model);
    if (!g || !entry || entry.capAt !== undefined || g.probe?.pending[model] || modelKind(model) !== 'chat')
      return undefined;
    const key = `${id}\n${model}`;
    if (this.onDemand.has(key)) return undefined;
    this.onDemand.add(key);
    return this.refreshGateway(id, { models: false, prices: false, caps: [model], wait: true }).then(
      () => undefined,
      () => undefined,
    );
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
    const found = this.gateways.find((x) => x.id === id);
    if (!found) throw new GatewayUnavailableError(t('catalog:gateway.notConfigured', { id }));
    if (!found.enabled) throw new GatewayUnavailableError(t('catalog:gateway.turnedOff', { name: found.name }));
    if (!found.models.some((m) => m.id === model))
      throw new GatewayUnavailableError(t('catalog:gateway.modelGone', { name: found.name, model }));
    const probing =
      this.requestModelProbe(groupCode, model) ?? (found.probe?.pending[model] ? this.probeJob(id) : undefined);
    if (probing) await boundedWait(probing, waitMs, signal);
    const g = this.gateways.find((x) => x.id === id) ?? found;
    const entry = g.models.find((m) => m.id === model);
    return entry?.cap ?? formatGuess(g, entry ?? { id: model });
  }

  private startProbeJob(id: string): void {
    if (this.jobs.has(id)) return;
    const controller = new AbortController();
    const done = this.runProbeJob(id, controller.signal).finally(() => {
      if (this.jobs.get(id)?.controller === controller) this.jobs.delete(id);
    });
    this.jobs.set(id, { controller, done });
  }

  private updateRecord(id: string, change: (g: GatewayRecord) => GatewayRecord): void {
    const g = this.gateways.find((x) => x.id === id);
    if (!g) return;
    this.replace(change(g));
    this.schedulePersistProbe();
    this.notify();
  }

  private async runProbeJob(id: string, signal: AbortSignal): Promise<void> {
    const lines: string[] = [];
    let authStop = false;
    const take = (): string | undefined => {
      const g = this.gateways.find((x) => x.id === id);
      const next = g?.probe ? Object.entries(g.probe.pending).find(([, s]) => s === 'queued')?.[0] : undefined;
      if (next)
        this.updateRecord(id, (r) => ({
          ...r,
          probe: r.probe ? { ...r.probe, pending: { ...r.probe.pending, [next]: 'running' } } : r.probe,
        }));
      return next;
    };
    const finishModel = (model: string, cap?: ModelCapability) => {
      this.updateRecord(id, (r) => {
        const pending = { ...(r.probe?.pending ?? {}) };
        delete pending[model];
        const models = r.models.map((m) => {
          if (m.id !== model || !cap) return m;
          if (cap.status === 'error' && (m.cap?.status === 'ok' || m.cap?.status === 'partial')) return m;
          return { ...m, cap, capAt: this.now(), capRev: PROBE_REVISION };
        });
        return { ...r, models, probe: r.probe ? { ...r.probe, pending } : r.probe };
      });
    };
    const worker = async () => {
      for (;;) {
        if (signal.aborted || authStop) return;
        const model = take();
        if (!model) return;
        const g = this.gateways.find((x) => x.id === id);
        if (!g) return;
        try {
          const cap = await this.probe(g, model, signal);
          if (signal.aborted) return;
          finishModel(model, cap);
        } catch (error) {
          if (signal.aborted) return;
          if (error instanceof GatewayAuthError) {
            authStop = true;
            lines.push(`probe ${model}: ${error.detail}`);
            this.updateRecord(id, (r) => ({
              ...r,
              probe: r.probe ? { ...r.probe, pending: { ...r.probe.pending, [model]: 'queued' } } : r.probe,
            }));
            return;
          }
          lines.push(`probe ${model}: ${(error as Error).message}`);
          finishModel(model);
        }
      }
    };
    try {
      await Promise.all(Array.from({ length: PROBE_WORKERS }, worker));
    } catch (error) {
      lines.push(`probe: ${(error as Error).message}`);
    }
    if (signal.aborted) return;
    const g = this.gateways.find((x) => x.id === id);
    if (!g) return;
    const stillQueued = !authStop && Object.values(g.probe?.pending ?? {}).some((s) => s === 'queued');
    if (stillQueued) {
      await this.runProbeJob(id, signal);
      return;
    }
    const oldNotes = (g.notes ?? []).filter(
      (n) => !n.startsWith('probe ') && !n.startsWith('probe:') && n !== '@probe_auth',
    );
    const notes = [...(authStop ? ['@probe_auth'] : []), ...oldNotes, ...lines].slice(0, 12);
    const next: GatewayRecord = { ...g };
    delete next.probe;
    if (notes.length > 0) next.notes = notes;
    else delete next.notes;
    this.replace(next);
    if (this.probeSaveTimer) {
      clearTimeout(this.probeSaveTimer);
      this.probeSaveTimer = null;
    }
    await this.backend.write({ gateways: this.gateways, retiredIds: this.retired }).catch(() => undefined);
    this.notify();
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
    return this.gateways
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
        const g = this.gateways.find((x) => x.id === id);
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

  private async loadLedger(): Promise<void> {
    if (this.ledgerLoaded) return;
    this.ledgerLoaded = true;
    try {
      const raw = await this.ledgerBackend.read();
      if (Array.isArray(raw)) this.ledger = [...(raw as GatewayLedgerEntry[]), ...this.ledger];
    } catch {
      // an unreadable ledger starts empty
    }
  }

  private scheduleLedgerSave(): void {
    if (this.ledgerTimer) clearTimeout(this.ledgerTimer);
    this.ledgerTimer = setTimeout(() => {
      this.ledgerTimer = null;
      this.ledgerBackend.write(this.ledger).catch(() => undefined);
    }, 2000);
  }

  /**
   * Records a successful gateway call in the ledger and adds its cost to the usage: the upstream's
   * own cost when it reports one (exact), else an estimate from the model's price.
   */
  async meterGatewayCall(
    request: Pick<ModelRequest, 'model'>,
    response: ModelResponse,
    gatewayId: string,
    exchange: { requestId?: string; body?: unknown } = {},
  ): Promise<ModelResponse> {
    const usage = response.usage;
    if (!usage) return response;
    await this.loadLedger();
    const g = this.gateways.find((x) => x.id === gatewayId);
    const model = g?.models.find((m) => m.id === request.model);
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const counts: UsageCounts = {
      prompt: num(usage.prompt_tokens),
      completion: num(usage.completion_tokens),
      cacheRead: num(usage.cache_read_input_tokens),
      cacheWrite: num(usage.cache_creation_input_tokens),
      cacheWrite5m: num(usage.cache_creation_5m_input_tokens),
      cacheWrite1h: num(usage.cache_creation_1h_input_tokens),
      cacheWrite12h: num(usage.cache_creation_12h_input_tokens),
      imageIn: num(usage.image_input_tokens),
      anthropic: response.transportUsed === 'claude',
    };
    const upstream = usage.upstream_cost_usd;
    const exact = typeof upstream === 'number' && Number.isFinite(upstream);
    let usd: number | undefined;
    let tier: string | undefined;
    if (exact) usd = upstream;
    else {
      const cost = costOfUsage(model?.manualPrice ?? model?.price, counts, {
        now: this.now(),
        requestBody: exchange.body,
      });
      usd = cost?.usd;
      tier = cost?.tier;
    }
    const entry: GatewayLedgerEntry = {
      at: this.now(),
      gatewayId,
      model: request.model,
      prompt: counts.prompt ?? 0,
      completion: counts.completion ?? 0,
      exact,
    };
    if (exchange.requestId) entry.requestId = exchange.requestId;
    if (counts.cacheRead) entry.cacheRead = counts.cacheRead;
    if (counts.cacheWrite) entry.cacheWrite = counts.cacheWrite;
    if (usd !== undefined) entry.usd = usd;
    if (tier !== undefined) entry.tier = tier;
    this.ledger.push(entry);
    const mine = this.ledger.filter((e) => e.gatewayId === gatewayId);
    if (mine.length > LEDGER_PER_GATEWAY) {
      const drop = new Set(mine.slice(0, mine.length - LEDGER_PER_GATEWAY));
      this.ledger = this.ledger.filter((e) => !drop.has(e));
    }
    this.scheduleLedgerSave();
    const extended: CallUsage = { ...usage, estimated: !exact };
    if (usd !== undefined) {
      const multiplier = positive(g?.priceMultiplier) ? g.priceMultiplier : 1;
      extended.credits = roundTo(usd * multiplier * this.creditsPerUsd(), 4);
      extended.cost_usd = roundTo(usd, 8);
    } else delete extended.credits;
    if (tier !== undefined) extended.billing_tier = tier;
    if (exchange.requestId) extended.upstream_request_id = exchange.requestId;
    return { ...response, usage: extended };
  }

  ledgerEntries(): GatewayLedgerEntry[] {
    return [...this.ledger];
  }

  /** Stops probe jobs and timers (tests, sign-out). */
  dispose(): void {
    for (const job of this.jobs.values()) job.controller.abort();
    this.jobs.clear();
    if (this.probeSaveTimer) clearTimeout(this.probeSaveTimer);
    if (this.ledgerTimer) clearTimeout(this.ledgerTimer);
  }
}

export const gatewayStore = new GatewayStore();
