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

const links = new WeakMap<RemoteClient, RemoteLink>();

/** The upload link over a relay client; one per client, so an unchanged connection is the same link. */
export function relayLink(client: RemoteClient): RemoteLink {
  let link = links.get(client);
  if (!link) {
    link = {
      ready: () => client.linkState() === 'ready',
      wait: (ms, signal) => client.waitLinkReady(ms, signal),
      supports: (feature) => client.supports(feature),
      pushBudget: () => {
        const limits = client.socket.limits();
        return { ...uploadPacing(limits), maxFrameBytes: limits.maxFrameBytes };
      },
    };
    links.set(client, link);
  }
  return link;
}

const liveSources = new WeakMap<RemoteClient, LiveFrameSource>();
const hooksWaiting = new WeakMap<RemoteClient, () => Promise<unknown>>();

/** The controlled computer's hooks waiting for trust ("hooks.waiting", a read a reconnect asks again). */
function relayHooksWaiting(client: RemoteClient): () => Promise<unknown> {
  let waiting = hooksWaiting.get(client);
  if (!waiting) {
    waiting = () => client.rpc('host', HOOKS_WAITING_METHOD, {}, undefined, { idempotent: true });
    hooksWaiting.set(client, waiting);
  }
  return waiting;
}

/** The controlled computer's browser as the live view polls it ("browser.live"); one per client. */
function relayBrowserLive(client: RemoteClient): LiveFrameSource {
  let source = liveSources.get(client);
  if (!source) {
    source = remoteLiveSource((method, args) => client.rpc('host', method, args));
    liveSources.set(client, source);
  }
  return source;
}

// One answer per snapshot of remote mode, so an unchanged state reads as the same object.
const connections = new WeakMap<RemoteModeSnapshot, ComputerConnection>();

function connectionOf(snapshot: RemoteModeSnapshot): ComputerConnection {
  let connection = connections.get(snapshot);
  if (!connection) {
    const { phase } = snapshot;
    connection = Object.freeze({
      step: phase ? Object.freeze({ deviceId: phase.deviceId, label: phase.label }) : null,
      linkUp: snapshot.socketReady,
    });
    connections.set(snapshot, connection);
  }
  return connection;
}

const natives = new WeakMap<RemoteClient, NativeInvoker>();
/** How long a native command of the controlled computer may take before the call gives up. */
const NATIVE_TIMEOUT_MS = 60_000;

/** The controlled computer's native commands over a relay client; one invoker per client. */
export function relayNative(client: RemoteClient): NativeInvoker {
  let native = natives.get(client);
  if (!native) {
    native = (command, args) => client.rpc('native', command, args ?? {}, NATIVE_TIMEOUT_MS);
    natives.set(client, native);
  }
  return native;
}

const mcps = new WeakMap<RemoteClient, ComputerMcp>();

/**
 * The controlled computer's MCP servers over a relay client: its decisions read ("mcp.prefs") and
 * changed ("mcp.op") there, one record per client.
 */
function relayMcp(client: RemoteClient): ComputerMcp {
  let mcp = mcps.get(client);
  if (!mcp) {
    mcp = remoteMcp({
      doc: () => client.rpc('host', 'mcp.prefs', {}, undefined, { idempotent: true }),
      op: (name, args) => client.rpc('host', 'mcp.op', { name, args }, undefined, { idempotent: false }),
    });
    mcps.set(client, mcp);
  }
  return mcp;
}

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
