/** The disk cache at start-up: set to the account signed in last, and to nobody else's. */
import { DiskCache } from '../model/catalog';
import type { AuthService, BootstrapResult } from '../model/service/authService';
import { createAuthStore } from '../model/service/authStore';
import { ApiClient } from '../model/service/client';
import { RuntimeTokens } from '../model/service/runtimeTokens';
import { resumeLastAccount } from './lastAccount';

const NOW = 1_800_000_000_000;

/** A cache loaded from a document that holds the user record of account `owner`. */
async function loadedCache(owner: string): Promise<DiskCache> {
  const doc = { version: 1, entries: { userInfo: { at: NOW - 60_000, uid: owner, data: { uid: Number(owner) } } } };
  const cache = new DiskCache({
    backend: { read: async () => structuredClone(doc), write: async () => undefined },
    now: () => NOW,
  });
  await cache.load();
  return cache;
}

describe('the last account at start-up', () => {
  test.each([
    { case: 'the account signed in last', owner: '42', last: '42', shown: { uid: 42 } },
    { case: "another account's record", owner: '7', last: '42', shown: undefined },
    { case: 'no account remembered (signed out, first launch)', owner: '42', last: undefined, shown: undefined },
  ])('$case', async ({ owner, last, shown }) => {
    const cache = await loadedCache(owner);
    // Loaded but set to no account, the cache answers for nobody.
    expect(cache.data('userInfo')).toBeUndefined();
    resumeLastAccount(cache, last);
    expect(cache.data('userInfo')).toEqual(shown);
  });

  test("the start-up's account check shows the cached account while the service still answers", async () => {
    const cache = await loadedCache('42');
    resumeLastAccount(cache, '42');
    let answer!: (result: BootstrapResult) => void;
    const service = {
      hasStoredCredentials: async () => false,
      bootstrap: () => new Promise<BootstrapResult>((resolve) => (answer = resolve)),
    } as unknown as AuthService;
    const auth = createAuthStore({
      api: () => new ApiClient(),
      service,
      tokens: new RuntimeTokens(),
      hooks: { cachedUser: () => cache.data('userInfo') ?? null, clearServerData: () => undefined },
    });
    const checking = auth.getState().bootstrap();
    expect(auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 42 } });
    answer({ status: 'authenticated', user: { uid: 42 } } as BootstrapResult);
    await checking;
    expect(auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 42 } });
  });
});
