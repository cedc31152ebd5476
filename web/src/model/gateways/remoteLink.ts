/**
 * Gateways across a remote-control link. As the controller, the page shows the other computer's
 * gateways and forwards every operation there, sealing keys with that computer's public key. As
 * the computer being controlled, the page offers its own seal key and, while it serves a
 * controller, takes only sealed keys.
 */
import type { GatewayRecords } from './records';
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
import type { GatewayProgress, GatewayRecord, GatewayView } from './types';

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

export class GatewayRemote {
  private link: RemoteGatewayLink | null = null;
  private remoteSealKey: SealPublicKey | null = null;
  private sealKey: Promise<SealKeyPair> | null = null;
  private sealedOnly = false;

  constructor(
    private readonly records: GatewayRecords,
    private readonly now: () => number,
  ) {}

  // ---- as the controller ----

  active(): boolean {
    return this.link !== null;
  }

  /** Drops the local records and shows the other computer's. */
  async enter(link: RemoteGatewayLink): Promise<void> {
    const { records } = this;
    this.link = link;
    records.gateways = [];
    records.keys = new Map();
    records.progress = new Map();
    records.notify();
    await this.read();
  }

  leave(): void {
    this.link = null;
    this.remoteSealKey = null;
  }

  /** Reads the other computer's gateways again (after it said they changed). */
  reread(): Promise<void> {
    return this.read();
  }

  private async read(): Promise<void> {
    const link = this.link;
    if (!link) return;
    const doc = await link.doc();
    if (this.link !== link) return;
    const { records } = this;
    const views = Array.isArray(doc.gateways) ? doc.gateways : [];
    records.gateways = views.map(({ key: _key, ...record }) => record as GatewayRecord);
    records.keys = new Map(views.map((v) => [v.id, v.key ?? { present: false }]));
    records.progress = new Map(Object.entries(doc.progress ?? {}));
    this.remoteSealKey = doc.sealKey ?? null;
    records.isLoaded = true;
    records.notify();
  }

  /** Runs an operation on the other computer, then re-reads its records unless told not to. */
  async forward<T>(name: string, args: unknown[], reload = true): Promise<T> {
    const link = this.link as RemoteGatewayLink;
    const answer = (await link.op(name, args)) as T;
    if (reload) await this.read();
    return answer;
  }

  /** A plain key sealed for the other computer; sealed and missing keys pass as they are. */
  async seal(key: string | SealedGatewayKey | undefined): Promise<SealedGatewayKey | undefined> {
    if (key === undefined || isSealedKey(key)) return key;
    const trimmed = key.trim();
    return trimmed ? sealGatewayKey(trimmed, this.remoteSealKey) : undefined;
  }

  // ---- as the computer being controlled ----

  /** While this page serves a remote controller, keys must arrive sealed for it. */
  requireSealedKeys(on: boolean): void {
    this.sealedOnly = on;
  }

  pageSealKey(): Promise<SealKeyPair> {
    this.sealKey ??= createSealKey(this.now());
    return this.sealKey;
  }

  /** The plain text of a key as an operation received it, opened if sealed. */
  async openKey(key: string | SealedGatewayKey | undefined): Promise<string> {
    if (isSealedKey(key)) return (await openSealedKey(key, await this.pageSealKey())).trim();
    if (this.sealedOnly && key !== undefined && key !== '') throw new Error(SEAL_TEXTS.unsealed);
    return (key ?? '').trim();
  }
}
