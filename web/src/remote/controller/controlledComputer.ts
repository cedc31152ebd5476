/**
 * The computer this page controls, as the root's active computer follows it: the device of remote
 * mode, whether it is online, the relay link its uploads travel over (paced by the relay's upload
 * rate and burst) and the links its conversations' turns and file changes go over.
 */
import type { ControlledComputerSource } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { uploadPacing } from '../relay/limits';
import type { RemoteClient } from './remoteClient';
import { currentRemoteClient, refreshRemote, remoteModeSnapshot, subscribeRemoteMode } from './remoteMode';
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

export const controlledComputerSource: ControlledComputerSource = {
  current() {
    const { mode, peerOnline } = remoteModeSnapshot();
    const client = currentRemoteClient();
    if (mode.kind !== 'remote' || !client) return null;
    return {
      device: { id: mode.deviceId, name: mode.device.name || mode.deviceId },
      link: relayLink(client),
      turns: relayTurns(client),
      workbench: relayWorkbench(client),
      refresh: refreshRemote,
      online: peerOnline,
      ...(mode.device.platform ? { platform: mode.device.platform } : {}),
    };
  },
  subscribe: subscribeRemoteMode,
};
