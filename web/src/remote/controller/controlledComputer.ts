/**
 * The computer this page controls, as the root's active computer follows it: the device of remote
 * mode, whether it is online, the relay link its uploads travel over (paced by the relay's upload
 * rate and burst), the links its conversations' turns and file changes go over, and its MCP
 * servers' decisions.
 */
import { HOOKS_WAITING_METHOD } from '../../agent/hooks/hookRemote';
import { remoteMcp } from '../../agent/mcp/mcpClient';
import { remoteLiveSource, type LiveFrameSource } from '../../core/browser/liveView';
import type { ComputerConnection, ControlledComputerSource } from '../../core/computer/activeComputer';
import type { ComputerMcp } from '../../core/computer/computerMcp';
import type { NativeInvoker, RemoteLink } from '../../core/host/callNative';
import { uploadPacing } from '../relay/limits';
import type { RemoteClient } from './remoteClient';
import type { RemoteModeController, RemoteModeSnapshot } from './remoteMode';
import { relayTurns, relayWorkbench } from './turnPort';

/**
 * `make` memoised per key: an unchanged relay client (or remote-mode snapshot) answers the same
 * object, so the active computer sees no change where there is none.
 */
function onePer<K extends object, V>(make: (key: K) => V): (key: K) => V {
  const made = new WeakMap<K, V>();
  return (key) => {
    let value = made.get(key);
    if (value === undefined) {
      value = make(key);
      made.set(key, value);
    }
    return value;
  };
}

/** The upload link over a relay client; one per client, so an unchanged connection is the same link. */
export const relayLink = onePer((client: RemoteClient): RemoteLink => ({
  ready: () => client.linkState() === 'ready',
  wait: (ms, signal) => client.waitLinkReady(ms, signal),
  supports: (feature) => client.supports(feature),
  pushBudget: () => {
    const limits = client.socket.limits();
    return { ...uploadPacing(limits), maxFrameBytes: limits.maxFrameBytes };
  },
}));

/** The controlled computer's hooks waiting for trust ("hooks.waiting", a read a reconnect asks again). */
const relayHooksWaiting = onePer(
  (client: RemoteClient) => () => client.rpc('host', HOOKS_WAITING_METHOD, {}, undefined, { idempotent: true }),
);

/** The controlled computer's browser as the live view polls it ("browser.live"); one per client. */
const relayBrowserLive = onePer((client: RemoteClient): LiveFrameSource =>
  remoteLiveSource((method, args) => client.rpc('host', method, args)),
);

/** One answer per snapshot of remote mode, so an unchanged state reads as the same object. */
const connectionOf = onePer(({ phase, socketReady }: RemoteModeSnapshot): ComputerConnection =>
  Object.freeze({
    step: phase ? Object.freeze({ deviceId: phase.deviceId, label: phase.label }) : null,
    linkUp: socketReady,
  }),
);

/** How long a native command of the controlled computer may take before the call gives up. */
const NATIVE_TIMEOUT_MS = 60_000;

/** The controlled computer's native commands over a relay client; one invoker per client. */
export const relayNative = onePer(
  (client: RemoteClient): NativeInvoker =>
    (command, args) =>
      client.rpc('native', command, args ?? {}, NATIVE_TIMEOUT_MS),
);

/**
 * The controlled computer's MCP servers over a relay client: its decisions read ("mcp.prefs") and
 * changed ("mcp.op") there, one record per client.
 */
const relayMcp = onePer((client: RemoteClient): ComputerMcp =>
  remoteMcp({
    doc: () => client.rpc('host', 'mcp.prefs', {}, undefined, { idempotent: true }),
    op: (name, args) => client.rpc('host', 'mcp.op', { name, args }, undefined, { idempotent: false }),
  }),
);

/** The computer `remote` controls, as the root's active computer follows it. */
export function controlledComputerSource(remote: RemoteModeController): ControlledComputerSource {
  return {
    current() {
      const { mode, peerOnline } = remote.snapshot();
      const client = remote.currentClient();
      if (mode.kind !== 'remote' || !client) return null;
      return {
        device: { id: mode.deviceId, name: mode.device.name || mode.deviceId },
        link: relayLink(client),
        turns: relayTurns(client, remote),
        workbench: relayWorkbench(client),
        mcp: relayMcp(client),
        native: relayNative(client),
        refresh: remote.refresh,
        browserLive: relayBrowserLive(client),
        hooksWaiting: relayHooksWaiting(client),
        online: peerOnline,
        ...(mode.device.platform ? { platform: mode.device.platform } : {}),
      };
    },
    connection: () => connectionOf(remote.snapshot()),
    subscribe: remote.subscribe,
  };
}
