/** The chat store's view of the remote client: turns of the computer this device controls. */
import type { RemoteTurnPort, RemoteWorkbench } from '../../core/computer/turnLink';
import type { RemoteClient } from './remoteClient';
import type { RemoteModeController } from './remoteMode';

/** A tool's detail is read like the conversation store's (retried once after a reconnect). */
const TOOL_DETAIL_TIMEOUT_MS = 60_000;

const ports = new WeakMap<RemoteClient, RemoteTurnPort>();

/** The turn link over a relay client; one per client, so an unchanged connection is the same link. */
export function relayTurns(client: RemoteClient, remote: RemoteModeController): RemoteTurnPort {
  let port = ports.get(client);
  if (!port) {
    port = turnPortOf(client, remote);
    ports.set(client, port);
  }
  return port;
}

function turnPortOf(client: RemoteClient, remote: RemoteModeController): RemoteTurnPort {
  return {
    deviceName: () => {
      const mode = remote.snapshot().mode;
      return mode.kind === 'remote' ? (mode.device.name ?? '') : '';
    },
    deviceId: () => {
      const mode = remote.snapshot().mode;
      return mode.kind === 'remote' ? mode.deviceId : '';
    },
    supports: (feature) => client.supports(feature),
    isRunning: (sessionId) => remote.running().has(sessionId),
    startTurn: (request) => client.startTurn(request),
    watchTurn: (cid, callbacks) => client.watchTurn(cid, callbacks),
    isWatching: (cid) => client.isWatching(cid),
    cancelTurn: (cid) => client.cancelTurn(cid),
    sendNote: (cid, noteId, text) => client.sendNote(cid, noteId, text),
    sendModelSwitch: (cid, binding) => client.sendModelSwitch(cid, binding),
    refreshIndex: () => void remote.syncIndex(),
    markIdle: (cid) => remote.markIdle(cid),
    pendingOp: (cid, operation) => client.pendingOp(cid, operation),
    toolDetail: (cid, toolId) =>
      client.rpc('host', 'turns.toolDetail', { cid, toolId }, TOOL_DETAIL_TIMEOUT_MS, { idempotent: true }),
  };
}

const workbenches = new WeakMap<RemoteClient, RemoteWorkbench>();

/**
 * Undo, rewind and diff of the conversations' file changes over a relay client, run by the
 * controlled computer's "workbench.*" host methods; only the diff is a read a reconnect retries.
 */
export function relayWorkbench(client: RemoteClient): RemoteWorkbench {
  let workbench = workbenches.get(client);
  if (!workbench) {
    const host = (method: string, args: unknown, idempotent: boolean) =>
      client.rpc('host', method, args, undefined, { idempotent });
    workbench = {
      revert: (sessionId, paths) => host('workbench.revert', { sessionId, paths }, false),
      rewind: (sessionId, messageIds) => host('workbench.rewind', { sessionId, messageIds }, false),
      diff: (sessionId, paths) => host('workbench.diff', { sessionId, paths }, true),
    };
    workbenches.set(client, workbench);
  }
  return workbench;
}
