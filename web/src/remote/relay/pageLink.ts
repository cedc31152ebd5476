import { pageStorage } from '../../core/boot/pageStorage';
import { getHost, resolvePlatformOs } from '../../core/host/nativeHost';
import {
  currentEnvironment,
  getApiClient,
  loadServiceEnvironments,
  resolveRuntimeToken,
  stableDeviceId,
  useAuthStore,
} from '../../model/service';
import { RelayCredentials } from './credentials';
import type { RelayRole } from './limits';
import { fallbackRelayUrl, RelayRoute } from './route';

let credentials: RelayCredentials | undefined;

/** The page's relay credentials: the page's service client, device id and sign-in. */
export function pageRelayCredentials(): RelayCredentials {
  credentials ??= new RelayCredentials({
    api: getApiClient,
    deviceId: stableDeviceId,
    appVersion: () =>
      getHost()
        .appInfo.version()
        .catch(() => ''),
    platform: () => resolvePlatformOs().catch(() => ''),
    reauthenticate: async () => {
      await useAuthStore.getState().onUnauthorized();
      return useAuthStore.getState().status === 'authenticated';
    },
    storage: () => pageStorage.storage,
  });
  return credentials;
}

/** The service's own relay endpoint, used when relay offload is not enabled. */
export async function pageFallbackUrl(): Promise<string> {
  await loadServiceEnvironments();
  return fallbackRelayUrl(currentEnvironment().base);
}

/** The account's device token (the default group's runtime token). */
export function pageDeviceToken(): Promise<string> {
  return resolveRuntimeToken(getApiClient(), 'default');
}

/** A route for one role over the page's credentials. */
export function createPageRelayRoute(role: RelayRole): RelayRoute {
  return new RelayRoute(role, {
    credentials: pageRelayCredentials(),
    fallbackUrl: pageFallbackUrl,
    deviceToken: pageDeviceToken,
  });
}
