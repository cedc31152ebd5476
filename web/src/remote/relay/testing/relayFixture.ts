import WebSocket from 'ws';
import { startFakeRelay, type FakeRelay } from '../../../../../tests/fakes/relay/server.mjs';
import type { FakeService } from '../../../../../tests/fakes/service/server.mjs';
import { md5Hex } from '../../../model/service/md5';
import { ApiClient, webAdapter } from '../../../model/service/client';
import { cookieJarFetch } from '../../../model/service/testing/cookieFetch';
import { RelayCredentials, RelayNodePicker } from '../credentials';
import type { RelayRole } from '../limits';
import { RelayRoute } from '../route';
import { RelaySocket, type RelaySocketOptions, type RelayTimers, type RelayWebSocket } from '../socket';

export type { FakeRelay, FakeService };

/** Node's `ws` in the shape of the page's WebSocket. */
export const nodeWebSocket = (url: string): RelayWebSocket => {
  const ws = new WebSocket(url);
  // A socket closed while still connecting reports an error event; the page's WebSocket only logs it.
  ws.on('error', () => undefined);
  return ws as unknown as RelayWebSocket;
};

/**
 * Real timers running `scale` times faster, remembering every delay asked for: tests read the
 * delays the code chose while the sockets stay real.
 */
export function scaledTimers(scale = 50): RelayTimers & { delays: number[] } {
  const delays: number[] = [];
  return {
    delays,
    setTimeout(fn, ms) {
      delays.push(ms);
      return setTimeout(fn, ms / scale);
    },
    clearTimeout(handle) {
      clearTimeout(handle as ReturnType<typeof setTimeout>);
    },
  };
}

/** One signed-in device of the fake service's default account. */
export interface RelayDevice {
  api: ApiClient;
  deviceId: string;
  credentials: RelayCredentials;
  route: RelayRoute;
  picker: RelayNodePicker;
  deviceToken(): Promise<string>;
  socket(overrides?: Partial<RelaySocketOptions>): RelaySocket;
}

export async function signedInDevice(
  service: FakeService,
  role: RelayRole,
  deviceId: string,
  options: { now?: () => number; targetDeviceId?: string } = {},
): Promise<RelayDevice> {
  const jar = cookieJarFetch();
  const api = new ApiClient({ adapter: webAdapter(service.apiBase, jar.fetch), lang: () => 'en-US' });
  await api.login('user@example.com', md5Hex('secret'));
  const store = new Map<string, string>();
  const credentials = new RelayCredentials({
    api: () => api,
    deviceId: () => deviceId,
    appVersion: () => '1.4.0',
    platform: () => 'linux',
    now: options.now,
    // The sign-in refresh: the fake keeps the account, so signing in again restores the session.
    reauthenticate: async () => {
      await api.login('user@example.com', md5Hex('secret'));
      return true;
    },
    storage: () => ({
      getItem: (key) => store.get(key) ?? null,
      setItem: (key, value) => void store.set(key, value),
    }),
  });
  const picker = new RelayNodePicker();
  const deviceToken = async () => {
    const answer = await api.deviceTokenIssue(deviceId, 'default', 'linux');
    return answer?.token ?? '';
  };
  const route = new RelayRoute(role, {
    credentials,
    picker,
    fallbackUrl: () => `${service.url.replace(/^http/, 'ws')}/api/relay/connect`,
    deviceToken,
  });
  return {
    api,
    deviceId,
    credentials,
    route,
    picker,
    deviceToken,
    socket: (overrides = {}) =>
      new RelaySocket({
        url: () => (role === 'executor' ? route.executorUrl() : route.controllerUrl(options.targetDeviceId ?? '')),
        getToken: () => route.token(),
        role,
        device:
          role === 'executor' ? { deviceId, name: `Desk ${deviceId}`, platform: 'linux', protoVersion: 1 } : undefined,
        cipher: route.cipher(),
        webSocketFactory: nodeWebSocket,
        page: null,
        ...overrides,
      }),
  };
}

export async function startRelay(options?: Parameters<typeof startFakeRelay>[0]) {
  return startFakeRelay(options);
}

/** Resolves when the socket reaches `status` (or rejects after `ms`). */
export function statusReached(socket: RelaySocket, status: string, ms = 5000): Promise<void> {
  if (socket.currentStatus() === status) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      off();
      reject(new Error(`socket did not become ${status} (is ${socket.currentStatus()}: ${socket.lastCloseReason()})`));
    }, ms);
    const off = socket.onStatus((now) => {
      if (now !== status) return;
      clearTimeout(timer);
      off();
      resolve();
    });
  });
}

export function until(predicate: () => boolean, ms = 5000): Promise<void> {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const check = () => {
      if (predicate()) return resolve();
      if (Date.now() - started > ms) return reject(new Error('condition not reached in time'));
      setTimeout(check, 10);
    };
    check();
  });
}
