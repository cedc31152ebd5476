/** The chat store's view of the remote client: turns of the computer this device controls. */
import type { RemoteTurnPort } from '../../core/computer/turnLink';
import type { RemoteClient } from './remoteClient';
import { markRemoteIdle, remoteModeSnapshot, remoteRunning, syncRemoteIndex } from './remoteMode';

/** A tool's detail is read like the conversation store's (retried once after a reconnect). */
const TOOL_DETAIL_TIMEOUT_MS = 60_000;

const ports = new WeakMap<RemoteClient, RemoteTurnPort>();

/** The turn link over a relay client; one per client, so an unchanged connection is the same link. */
export function relayTurns(client: RemoteClient): RemoteTurnPort {
  let port = ports.get(client);
  if (!port) {
    port = turnPortOf(client);
    ports.set(client, port);
  }
  return port;
}

function turnPortOf(client: RemoteClient): RemoteTurnPort {
  return {
    deviceName: () => {
      const mode = remoteModeSnapshot().mode;
      return mode.kind === 'remote' ? (mode.device.name ?? '') : '';
    },
    deviceId: () => {
      const mode = remoteModeSnapshot().mode;
      return mode.kind === 'remote' ? mode.deviceId : '';
    },
    supports: (feature) => client.supports(feature),
    isRunning: (sessionId) => remoteRunning().has(sessionId),
    startTurn: (request) => client.startTurn(request),
    watchTurn: (cid, callbacks) => client.watchTurn(cid, callbacks),
    isWatching: (cid) => client.isWatching(cid),
    cancelTurn: (cid) => client.cancelTurn(cid),
    sendNote: (cid, noteId, text) => client.sendNote(cid, noteId, text),
    sendModelSwitch: (cid, binding) => client.sendModelSwitch(cid, binding),
    refreshIndex: () => void syncRemoteIndex(),
    markIdle: (cid) => markRemoteIdle(cid),
    pendingOp: (cid, operation) => client.pendingOp(cid, operation),
    toolDetail: (cid, toolId) =>
      client.rpc('host', 'turns.toolDetail', { cid, toolId }, TOOL_DETAIL_TIMEOUT_MS, { idempotent: true }),
  };
}
