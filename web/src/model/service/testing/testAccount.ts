import { createAuthService } from '../authService';
import { createAuthStore, type AccountHooks, type AuthStore } from '../authStore';
import { ApiClient, webAdapter } from '../client';
import { RuntimeTokens } from '../runtimeTokens';
import { createSecretStore, memorySecretBackend, type SecretStore } from '../secretStore';

/** An account of its own for a test: a client, secrets in memory, the sign-in service and the store. */
export function testAccount(
  api: ApiClient = new ApiClient({ adapter: webAdapter() }),
  hooks: Partial<AccountHooks> = {},
): { api: ApiClient; secrets: SecretStore; auth: AuthStore; reissueRefreshToken: () => Promise<void> } {
  const secrets = createSecretStore(memorySecretBackend());
  const service = createAuthService({ api: () => api, secrets: () => secrets });
  const auth = createAuthStore({
    api: () => api,
    service,
    tokens: new RuntimeTokens({ secrets: () => secrets }),
    hooks,
  });
  return { api, secrets, auth, reissueRefreshToken: () => service.reissueRefreshToken() };
}
