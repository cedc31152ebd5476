import { startFakeService, type FakeService } from '../../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { createModelTransport } from '../transport';
import { modelTransportConfig } from '../transportConfig';
import { NO_GATEWAYS } from '../testing/noGateways';
import { createAuthService, CREDENTIALS_KEY, REFRESH_TOKEN_KEY } from './authService';
import { createAuthStore } from './authStore';
import { ApiClient } from './client';
import { currentEnvironment, loadServiceEnvironments } from './environment';
import { RuntimeTokens } from './runtimeTokens';

import { createSecretStore, nativeSecretBackend } from './secretStore';
import { serviceEnvironment } from './seams';

// The service client through the test host's HTTP plugin (its cookie jar and the real secret
// commands), pointed at the fake service with --service-origin.

describe.skipIf(!cmdHostAvailable)(
  `service client over qv-cmd-host${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`,
  () => {
    let fake: FakeService;
    let host: CmdHost;

    beforeEach(async () => {
      fake = await startFakeService({ users: [{ email: 'user@example.com', password: 'secret', uid: 42 }] });
      host = new CmdHost(['--service-origin', fake.url]);
      // A shell of its own: the page reads this fake's origins from it.
      host.attach();
      await loadServiceEnvironments();
    });
    afterEach(async () => {
      await host.close();
      await fake.close();
    });

    /** One start of the web half: new client, new secret cache, new account state. */
    function startClient() {
      const api = new ApiClient({ lang: () => 'en-US' });
      const secrets = createSecretStore(nativeSecretBackend);
      const service = createAuthService({ api: () => api, secrets: () => secrets });
      const tokens = new RuntimeTokens({
        platform: async () => 'linux',
        deviceId: () => 'device-1',
        secrets: () => secrets,
      });
      const auth = createAuthStore({
        api: () => api,
        service,
        tokens,
        hooks: {},
        appVersion: async () => '1.5.1',
        platform: () => 'linux',
      });
      return { api, service, auth, tokens };
    }

    it('reads the origins from the native service configuration', async () => {
      // A page started in a new shell has read nothing from it yet.
      host.attach();
      // A first call waits for the configuration instead of guessing an origin.
      await expect(new ApiClient().quorvikConfig()).resolves.toMatchObject({ defaultGroup: 'default' });
      expect(currentEnvironment()).toMatchObject({
        id: 'prod',
        base: `${fake.url}/api`,
        site: fake.url,
        openaiBase: `${fake.url}/api/v1`,
      });
      expect(startClient().api.adapter.kind).toBe('native');
    });

    it('restores the session by cookie, then by refresh token, then by stored credentials', async () => {
      const first = startClient();
      await first.auth.getState().login('user@example.com', 'secret', true);
      expect(first.auth.getState().status).toBe('authenticated');
      first.auth.getState().dispose();
      const stored = JSON.parse(
        (await host.call('secret_get', { kind: 'json', args: { key: REFRESH_TOKEN_KEY } })) as string,
      ) as { email: string; token: string };
      expect(stored.email).toBe('user@example.com');
      expect(await host.call('secret_get', { kind: 'json', args: { key: CREDENTIALS_KEY } })).toBeNull();

      // The cookie lives in the native jar, not in the page.
      await expect(startClient().service.bootstrap()).resolves.toMatchObject({
        status: 'authenticated',
        via: 'cookie',
      });
      expect(String(fake.requestsTo('/quorvik/info').at(-1)!.headers.cookie)).toContain('qv_session=');

      fake.dropSessions();
      await expect(startClient().service.bootstrap()).resolves.toMatchObject({
        status: 'authenticated',
        via: 'refresh_token',
      });

      fake.dropSessions();
      fake.refreshTokens.clear();
      await host.call('secret_set', {
        kind: 'json',
        args: {
          key: CREDENTIALS_KEY,
          value: JSON.stringify({ email: 'user@example.com', passwordMd5: '5ebe2294ecd0e0f08eab7690d2a6ee69' }),
        },
      });
      await expect(startClient().service.bootstrap()).resolves.toMatchObject({
        status: 'authenticated',
        via: 'password',
      });
      expect(await host.call('secret_get', { kind: 'json', args: { key: REFRESH_TOKEN_KEY } })).toBeNull();
    });

    it('a model call with a revoked runtime token renews it once on 401 and completes', async () => {
      const client = startClient();
      await client.auth.getState().login('user@example.com', 'secret', false);
      const token = await client.tokens.resolve(client.api, 'default');
      fake.runtimeTokens.delete(token); // revoked behind the client's back
      // The page's road: the current service environment's gateway.
      const road = createModelTransport(
        modelTransportConfig({
          service: serviceEnvironment,
          gateways: NO_GATEWAYS,
          delay: async () => undefined,
          settings: () => ({}),
        }),
      );
      fake.provider.enqueue({ turn: { text: 'after renewal' } });
      const answer = await road.sendWithRetry(
        {
          transport: 'openai',
          apiKey: token,
          model: 'gpt-fake',
          messages: [{ role: 'user', content: 'hi' }],
          onDelta: () => undefined,
        },
        { onAuthExpired: () => client.tokens.renew(client.api, 'default') },
      );
      expect(answer.content).toBe('after renewal');
      const calls = fake.requestsTo('/v1/chat/completions');
      expect(calls.map((r) => r.headers.authorization)).toEqual([
        `Bearer ${token}`,
        expect.stringMatching(/^Bearer rk-/),
      ]);
      expect(calls[1]!.headers.authorization).not.toBe(`Bearer ${token}`);
    });
  },
);
