import { startFakeRelay } from '../../../../tests/fakes/relay/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import {
  ApiClient,
  createAuthService,
  createAuthStore,
  createSecretStore,
  nativeSecretBackend,
  RuntimeTokens,
} from '../../model/service';
import { createPageRelayRoute, pageRelayCredentials, type RelayAccount } from './pageLink';

/** The page's account over the native host, as the root builds it. */
function nativeAccount(): RelayAccount & { auth: ReturnType<typeof createAuthStore> } {
  const api = new ApiClient();
  const secrets = createSecretStore(nativeSecretBackend);
  const tokens = new RuntimeTokens({ secrets: () => secrets });
  return {
    api,
    auth: createAuthStore({
      api: () => api,
      service: createAuthService({ api: () => api, secrets: () => secrets }),
      tokens,
    }),
    tokens,
  };
}
import { RelaySocket } from './socket';
import { nodeWebSocket, statusReached } from './testing/relayFixture';

// The page's relay wiring through the test host: tickets, keys and device tokens over the native
// HTTP plugin (its cookie jar), the fallback address from the native service configuration.

describe.skipIf(!cmdHostAvailable)(
  `page relay link over qv-cmd-host${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`,
  () => {
    let fake: Awaited<ReturnType<typeof startFakeRelay>>;
    let host: CmdHost;
    let socket: RelaySocket | undefined;
    let account: ReturnType<typeof nativeAccount>;

    beforeEach(async () => {
      fake = await startFakeRelay();
      host = new CmdHost(['--service-origin', fake.service.url]);
      host.attach();
      account = nativeAccount();
      pageRelayCredentials(account).reset();
      await account.auth.getState().login('user@example.com', 'secret', false);
      expect(account.auth.getState().status).toBe('authenticated');
    });
    afterEach(async () => {
      socket?.stop();
      account.auth.getState().dispose();
      await host.close();
      await fake.close();
    });

    function executorSocket(): RelaySocket {
      const route = createPageRelayRoute('executor', account);
      socket = new RelaySocket({
        url: () => route.executorUrl(),
        getToken: () => route.token(),
        role: 'executor',
        device: { deviceId: 'page-device', name: 'Page' },
        cipher: route.cipher(),
        webSocketFactory: nodeWebSocket,
        page: null,
      });
      return socket;
    }

    it("shares one set of credentials per service client: the executor's and controller's routes, not another page's", () => {
      const same = pageRelayCredentials({ ...account });
      expect(same).toBe(pageRelayCredentials(account));
      const other = nativeAccount();
      expect(pageRelayCredentials(other)).not.toBe(same);
      other.auth.getState().dispose();
    });

    it('connects to a sealing node with a ticket and the key fetched through the native client', async () => {
      fake.relay.state.nodes = ['sealed-1', 'origin'];
      const link = executorSocket();
      link.start();
      await statusReached(link, 'ready');
      expect(fake.relay.connections()).toMatchObject([{ node: 'sealed-1', role: 'executor', authed: true }]);
      expect(pageRelayCredentials(account).currentKey()?.kid).toBe(fake.relay.keysOf(1000)[0]!.kid);
      const ticketCall = fake.service.requestsTo('/user/relay/ticket')[0]!;
      expect(ticketCall.body).toMatchObject({ role: 'executor', platform: 'linux' });
      expect(ticketCall.headers.cookie).toContain('qv_session=');
    });

    it('falls back to the service endpoint with the device token when relay offload is off', async () => {
      fake.relay.state.ticketAnswer = 'not-enabled';
      const link = executorSocket();
      link.start();
      await statusReached(link, 'ready');
      expect(fake.relay.connections()).toMatchObject([{ fallback: true, role: 'executor', authed: true }]);
      const auth = fake.relay.traffic.find((frame) => frame.type === 'auth')!;
      const token = (JSON.parse(auth.text) as { payload: { token: string } }).payload.token;
      expect(fake.service.runtimeTokens.get(token)).toMatchObject({ group: 'default' });
    });
  },
);
