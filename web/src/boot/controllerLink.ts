/**
 * The controller's relay link to one executor (socket, route, sealing). Loaded on the first link a
 * controller opens, so the relay's socket and ciphers are not part of the page's start.
 */
import type { ControllerLink } from '../remote/controller';
import { createPageRelayRoute, type RelayAccount } from '../remote/relay/pageLink';
import { RelaySocket } from '../remote/relay/socket';

/** A controller link to `targetDeviceId`; the empty id is the listing link. */
export function pageLink(account: RelayAccount, targetDeviceId: string): ControllerLink {
  const route = createPageRelayRoute('controller', account);
  const socket = new RelaySocket({
    url: () => route.controllerUrl(targetDeviceId),
    getToken: () => route.token(),
    role: 'controller',
    cipher: route.cipher(),
  });
  return {
    socket,
    currentNode: () => route.currentNode(),
    follow: (node: string) => route.followTo(targetDeviceId, node),
  };
}
