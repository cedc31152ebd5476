import { startFakeService, type FakeService, type FakeUserSpec } from '../../../../../tests/fakes/service/server.mjs';
import { ApiClient, webAdapter, type ClientCatalog } from '../client';
import { cookieJarFetch, type CookieJar } from './cookieFetch';

export type { FakeService };

/** A fake service and a way to build clients over one cookie jar (one "machine"), with the catalog's hooks given. */
export async function startServiceFixture(
  users?: FakeUserSpec[],
): Promise<{ fake: FakeService; jar: CookieJar; client: (hooks?: ClientCatalog) => ApiClient }> {
  const fake = await startFakeService(users ? { users } : {});
  const jar = cookieJarFetch();
  return {
    fake,
    jar,
    client: (hooks = {}) =>
      new ApiClient({ adapter: webAdapter(fake.apiBase, jar.fetch), lang: () => 'en-US', ...hooks }),
  };
}
