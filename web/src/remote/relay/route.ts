import { FrameCipher } from './cipher';
import { ORIGIN_NODE, RelayNodePicker, RelayNotEnabledError, type RelayCredentials } from './credentials';
import { RelayError } from './errors';
import { markSealing, type RelayRole } from './limits';
import type { PresenceBeacon } from './presence';
import type { RelaySocket } from './socket';

export interface RelayRouteDeps {
  credentials: RelayCredentials;
  picker?: RelayNodePicker;
  /** The service's own endpoint, used when relay offload is not enabled for the account. */
  fallbackUrl: () => Promise<string> | string;
  /** The account's device token, sent in "auth" on the fallback endpoint. */
  deviceToken: () => Promise<string>;
}

/** The fallback endpoint of a service base address: same place, WebSocket scheme. */
export function fallbackRelayUrl(serviceBase: string): string {
  return `${serviceBase.replace(/\/+$/, '').replace(/^http/i, 'ws')}/relay/connect`;
}

/**
 * Where one role connects and with which token: a relay node from the ticket (sealed unless it is
 * the service's own) or, without relay offload, the service's fallback endpoint (never sealed).
 */
export class RelayRoute {
  /** The node in use; '' while on the fallback endpoint or before the first connect. */
  private nodeId = '';
  private onFallback = false;
  private readonly picker: RelayNodePicker;

  constructor(
    readonly role: RelayRole,
    private readonly deps: RelayRouteDeps,
  ) {
    this.picker = deps.picker ?? new RelayNodePicker();
  }

  currentNode(): string {
    return this.nodeId;
  }

  nodePicker(): RelayNodePicker {
    return this.picker;
  }

  /** The socket's cipher: it follows the node this route picked. */
  cipher(): FrameCipher {
    return new FrameCipher(this.deps.credentials, () => this.nodeId, this.role);
  }

  private async useNode(id: string, url: string): Promise<string> {
    const sealing = this.deps.credentials.requiresE2E(id);
    if (sealing) await this.deps.credentials.ensureKey();
    markSealing(this.role, sealing);
    this.nodeId = id;
    this.onFallback = false;
    return url;
  }

  private async fallback(): Promise<string> {
    markSealing(this.role, false);
    this.nodeId = '';
    this.onFallback = true;
    return this.deps.fallbackUrl();
  }

  private async guarded(pick: () => Promise<string>): Promise<string> {
    try {
      return await pick();
    } catch (error) {
      if (error instanceof RelayNotEnabledError) return this.fallback();
      throw error;
    }
  }

  /** The executor's address: a node picked from the ticket's list, failing over between them. */
  executorUrl(): Promise<string> {
    return this.guarded(async () => {
      const ticket = await this.deps.credentials.ensure('executor');
      const node = this.picker.pick(ticket.nodes);
      if (!node) throw new RelayError('NO_RELAY_NODES', 'Server returned no relay nodes');
      return this.useNode(node.id, node.url);
    });
  }

  /** The controller's address for a target: the node in use, else where the target was last seen. */
  controllerUrl(targetDeviceId: string): Promise<string> {
    return this.guarded(async () => {
      const ticket = await this.deps.credentials.ensure('controller');
      const credentials = this.deps.credentials;
      const id = this.nodeId || credentials.lastKnownLocation(targetDeviceId) || ORIGIN_NODE;
      const url = credentials.nodeUrl(id);
      if (url) return this.useNode(id, url);
      const last = ticket.nodes[ticket.nodes.length - 1];
      return last ? this.useNode(last.id, last.url) : this.fallback();
    });
  }

  /** The controller follows its target to another node: the next connect goes there. */
  followTo(targetDeviceId: string, nodeId: string): void {
    this.deps.credentials.rememberLocation(targetDeviceId, nodeId);
    this.nodeId = '';
  }

  /** The "auth" token: the relay ticket, or the device token on the fallback endpoint. */
  async token(): Promise<string> {
    if (this.onFallback) return this.deps.deviceToken();
    try {
      return (await this.deps.credentials.ensure(this.role)).ticket;
    } catch (error) {
      if (error instanceof RelayNotEnabledError) return this.deps.deviceToken();
      throw error;
    }
  }

  /**
   * The executor's reactions to its link: success resets the picker, reports presence and
   * remembers the node; a close with no "ready" since the previous one counts against the node.
   */
  trackExecutor(socket: RelaySocket, beacon: PresenceBeacon | undefined, deviceId: () => string): () => void {
    let readySinceClose = false;
    return socket.onStatus((status) => {
      if (status === 'ready') {
        readySinceClose = true;
        this.picker.markSuccess();
        if (this.nodeId) {
          beacon?.online(this.nodeId);
          this.deps.credentials.rememberLocation(deviceId(), this.nodeId);
        }
      } else if (status === 'closed') {
        if (!readySinceClose && !this.onFallback) this.picker.markFailure();
        readySinceClose = false;
      }
    });
  }
}
