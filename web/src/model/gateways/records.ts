/**
 * The gateway records of this computer (or, in remote mode, of the computer it controls) as the
 * page holds them: the list and the retired ids saved in "gateways.json", the key status of each
 * gateway, the progress of running operations, the routes the native side knows, and the change
 * notice the screens subscribe to.
 */
import { getHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import type { MultiDocBackend } from '../catalog/docBackend';
import type {
  GatewayKeyStatus,
  GatewayProgress,
  GatewayRecord,
  GatewayView,
  ProgressStep,
  ProxyChoice,
  StepId,
} from './types';

const RETIRED_LIMIT = 200;

export interface GatewayRoute {
  id: string;
  bases: string[];
  proxy: ProxyChoice;
}

export function nativeAvailable(): boolean {
  return getHost().kind !== 'web';
}

export function native<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  return getHost().native<T>(command, args);
}

function originOf(url: string): string {
  return `${new URL(url).origin}/`;
}

/** The origins a gateway's calls go to and the proxy they use, as the native side routes them. */
export function routeOf(g: Pick<GatewayRecord, 'id' | 'baseUrl' | 'endpoints' | 'proxy'>): GatewayRoute {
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

export class GatewayRecords {
  gateways: GatewayRecord[] = [];
  retired: string[] = [];
  keys = new Map<string, GatewayKeyStatus>();
  progress = new Map<string, GatewayProgress>();
  isLoaded = false;
  private rev = 0;
  private readonly listeners = new Set<() => void>();

  /** `remote` says whether the records are another computer's, which this page must not write. */
  constructor(
    private readonly backend: MultiDocBackend,
    private readonly remote: () => boolean,
  ) {}

  view(g: GatewayRecord): GatewayView {
    return { ...g, key: this.keys.get(g.id) ?? { present: false } };
  }

  list(): GatewayView[] {
    return this.gateways.map((g) => this.view(g));
  }

  byId(id: string): GatewayRecord | undefined {
    return this.gateways.find((x) => x.id === id);
  }

  /** The record of `id`; a missing one fails with the text the screens show. */
  find(id: string): GatewayRecord {
    const g = this.byId(id);
    if (!g) throw new Error(t('catalog:gateway.notConfigured', { id }));
    return g;
  }

  replace(next: GatewayRecord): void {
    const i = this.gateways.findIndex((g) => g.id === next.id);
    if (i >= 0) this.gateways[i] = next;
  }

  /** Takes a gateway out and keeps its id from being given again. */
  retire(id: string): void {
    this.retired = [...this.retired.filter((x) => x !== id), id].slice(-RETIRED_LIMIT);
    this.gateways = this.gateways.filter((g) => g.id !== id);
  }

  revision(): number {
    return this.rev;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify(): void {
    this.rev += 1;
    for (const l of [...this.listeners]) l();
  }

  /** Reads the saved document; unreadable or malformed entries are left out. */
  async read(): Promise<void> {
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
  }

  /** Writes the document as it stands. */
  write(): Promise<void> {
    return this.backend.write({ gateways: this.gateways, retiredIds: this.retired });
  }

  /** Writes the document, then brings the routes and key statuses up to date and tells the screens. */
  async persist(): Promise<void> {
    if (this.remote()) throw new Error('Local gateways must not be written while in remote mode');
    await this.write();
    await this.syncRoutes();
    if (nativeAvailable()) await this.reloadKeyStatuses();
    this.notify();
  }

  /** Tells the native side every gateway's route; `extra` adds or replaces routes not saved yet. */
  async syncRoutes(extra: GatewayRoute[] = []): Promise<void> {
    if (!nativeAvailable() || this.remote()) return;
    const routes = this.gateways.map((g) => routeOf(g));
    for (const r of extra) {
      const i = routes.findIndex((x) => x.id === r.id);
      if (i >= 0) routes[i] = r;
      else routes.push(r);
    }
    await native('gateway_sync', { routes });
  }

  async reloadKeyStatuses(): Promise<void> {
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

  // ---- progress of a running operation ----

  startProgress(id: string, steps: StepId[]): void {
    this.progress.set(id, { steps: steps.map((s) => ({ id: s, status: 'pending' })) });
    this.notify();
  }

  stepUpdate(id: string, step: ProgressStep): void {
    const p = this.progress.get(id);
    if (!p) return;
    const i = p.steps.findIndex((s) => s.id === step.id);
    if (i >= 0) p.steps[i] = step;
    else p.steps.push(step);
    this.progress.set(id, { steps: [...p.steps] });
    this.notify();
  }

  clearProgress(id: string): void {
    if (this.progress.delete(id)) this.notify();
  }
}
