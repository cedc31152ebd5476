import { pageStorage } from '../../core/boot/pageStorage';
import { getHost, resolvePlatformOs } from '../../core/host/nativeHost';
import {
  currentEnvironment,
  loadServiceEnvironments,
  stableDeviceId,
  type ApiClient,
  type AuthStore,
  type RuntimeTokens,
} from '../../model/service';
import { RelayCredentials } from './credentials';
import type { RelayRole } from './limits';
import { fallbackRelayUrl, RelayRoute } from './route';

/** What the relay link takes of the page's account: the root's service client and account store. */
export interface RelayAccount {
  api: ApiClient;
  auth: Pick<AuthStore, 'getState'>;
  /** The page's device tokens; a route's device token is the default group's. */
  tokens: Pick<RuntimeTokens, 'resolve'>;
}

// One set of credentials per service client, so the executor's and the controller's routes of a
// page share its keys, and a page composed anew starts with its own.
const credentialsByClient = new WeakMap<ApiClient, RelayCredentials>();

/** The relay credentials over the account's client, this device's id and its sign-in; one per client. */
export function pageRelayCredentials(account: RelayAccount): RelayCredentials {
  let credentials = credentialsByClient.get(account.api);
  if (credentials) return credentials;
  credentials = new RelayCredentials({
    api: () => account.api,
    deviceId: stableDeviceId,
    appVersion: () =>
      getHost()
        .appInfo.version()
        .catch(() => ''),
    platform: () => resolvePlatformOs().catch(() => ''),
    reauthenticate: async () => {
      await account.auth.getState().onUnauthorized();
      return account.auth.getState().status === 'authenticated';
    },
    storage: () => pageStorage.storage,
  });
  credentialsByClient.set(account.api, credentials);
  return credentials;
}

/** The service's own relay endpoint, used when relay offload is not enabled. */
export async function pageFallbackUrl(): Promise<string> {
  await loadServiceEnvironments();
  return fallbackRelayUrl(currentEnvironment().base);
}

/** A route for one role over the page's credentials; its device token is the default group's runtime token. */
export function createPageRelayRoute(role: RelayRole, account: RelayAccount): RelayRoute {
  return new RelayRoute(role, {
    credentials: pageRelayCredentials(account),
    fallbackUrl: pageFallbackUrl,
    deviceToken: () => account.tokens.resolve(account.api, 'default'),
  });
}
