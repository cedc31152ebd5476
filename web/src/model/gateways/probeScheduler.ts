/**
 * Probe scheduling: one job per gateway works through the models its probe record has queued, with
 * PROBE_WORKERS probes at a time, saves the probe state a moment after each change, and records the
 * failures in the gateway's notes. A rejected key stops the job and leaves the rest queued.
 */
import type { ModelCapability } from '../capability';
import { gatewayIdOfGroup } from '../catalog/gatewayIds';
import { modelKind } from '../catalog/modelKind';
import { GatewayAuthError } from './errors';
import type { GatewayRecords } from './records';
import type { GatewayRecord } from './types';

export const PROBE_REVISION = 2;
const PROBE_WORKERS = 8;
const SAVE_DELAY_MS = 400;

interface ProbeJob {
  controller: AbortController;
  done: Promise<void>;
}

export type ModelProbe = (gateway: GatewayRecord, model: string, signal?: AbortSignal) => Promise<ModelCapability>;

export interface ProbeSchedulerDeps {
  records: GatewayRecords;
  /** Probes one model of a gateway (see `probeGatewayModel`). */
  probe: ModelProbe;
  now: () => number;
  /** Queues `model` of gateway `id` for probing and resolves when its job is done. */
  queueProbe(id: string, model: string): Promise<unknown>;
}

export class ProbeScheduler {
  private readonly jobs = new Map<string, ProbeJob>();
  private readonly onDemand = new Set<string>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: ProbeSchedulerDeps) {}

  /** The running job of a gateway, if any. */
  job(id: string): Promise<void> | undefined {
    return this.jobs.get(id)?.done;
  }

  running(id: string): boolean {
    return this.jobs.has(id);
  }

  start(id: string): void {
    if (this.jobs.has(id)) return;
    const controller = new AbortController();
    const done = this.run(id, controller.signal).finally(() => {
      if (this.jobs.get(id)?.controller === controller) this.jobs.delete(id);
    });
    this.jobs.set(id, { controller, done });
  }

  stop(id: string): void {
    this.jobs.get(id)?.controller.abort();
    this.jobs.delete(id);
  }

  stopAll(): void {
    for (const job of this.jobs.values()) job.controller.abort();
    this.jobs.clear();
  }

  /** Stops the jobs and the pending save. */
  dispose(): void {
    this.stopAll();
    if (this.saveTimer) clearTimeout(this.saveTimer);
  }

  /** Writes pending probe state at once. */
  async flush(): Promise<void> {
    if (!this.saveTimer) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    await this.deps.records.write().catch(() => undefined);
  }

  startupPass(): void {
    // Only probes a user started (and that did not finish) resume. Re-probing models whose
    // capability came from an older probe revision would spend upstream credit without the user
    // asking, so that pass is left to an explicit refresh.
    const { records } = this.deps;
    for (const g of records.gateways) {
      if (!g.probe || Object.keys(g.probe.pending).length === 0) continue;
      const pending = Object.fromEntries(Object.keys(g.probe.pending).map((m) => [m, 'queued' as const]));
      records.replace({ ...g, probe: { ...g.probe, pending } });
      this.start(g.id);
    }
  }

  /** A model put to use that nobody probed yet gets one probe, once per page; resolves when it is done. */
  requestModelProbe(groupCode: string, model: string): Promise<void> | undefined {
    const id = gatewayIdOfGroup(groupCode);
    if (!id) return undefined;
    const g = this.deps.records.byId(id);
    const entry = g?.models.find((m) => m.id === model);
    if (!g || !entry || entry.capAt !== undefined || g.probe?.pending[model] || modelKind(model) !== 'chat')
      return undefined;
    const key = `${id}\n${model}`;
    if (this.onDemand.has(key)) return undefined;
    this.onDemand.add(key);
    return this.deps.queueProbe(id, model).then(
      () => undefined,
      () => undefined,
    );
  }

  private schedulePersist(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.deps.records.write().catch(() => undefined);
    }, SAVE_DELAY_MS);
  }

  private updateRecord(id: string, change: (g: GatewayRecord) => GatewayRecord): void {
    const { records } = this.deps;
    const g = records.byId(id);
    if (!g) return;
    records.replace(change(g));
    this.schedulePersist();
    records.notify();
  }

  private async run(id: string, signal: AbortSignal): Promise<void> {
    const { records } = this.deps;
    const lines: string[] = [];
    let authStop = false;
    const take = (): string | undefined => {
      const g = records.byId(id);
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
          return { ...m, cap, capAt: this.deps.now(), capRev: PROBE_REVISION };
        });
        return { ...r, models, probe: r.probe ? { ...r.probe, pending } : r.probe };
      });
    };
    const worker = async () => {
      for (;;) {
        if (signal.aborted || authStop) return;
        const model = take();
        if (!model) return;
        const g = records.byId(id);
        if (!g) return;
        try {
          const cap = await this.deps.probe(g, model, signal);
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
    const g = records.byId(id);
    if (!g) return;
    const stillQueued = !authStop && Object.values(g.probe?.pending ?? {}).some((s) => s === 'queued');
    if (stillQueued) {
      await this.run(id, signal);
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
    records.replace(next);
    if (this.saveTimer) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    await records.write().catch(() => undefined);
    records.notify();
  }
}
