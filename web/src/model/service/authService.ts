import { ApiError, type ApiClient } from './client';
import { md5Hex } from './md5';
import { hasUid, type UserRecord } from './records';
import type { SecretStore } from './secretStore';

export const REFRESH_TOKEN_KEY = 'auth.refresh_token';
export const CREDENTIALS_KEY = 'auth.credentials';

interface StoredRefreshToken {
  email: string;
  token: string;
}

/** The password travels and is stored only as this digest, and only in the secret store. */
interface StoredCredentials {
  email: string;
  passwordMd5: string;
}

export type SignInVia = 'cookie' | 'refresh_token' | 'password';

export interface BootstrapResult {
  status: 'authenticated' | 'anonymous';
  user: UserRecord | null;
  via?: SignInVia;
}

export type LoginStep = 'profile';

export interface AuthService {
  hashPassword(text: string): string;
  hasStoredCredentials(): Promise<boolean>;
  login(email: string, password: string, remember: boolean): Promise<UserRecord>;
  afterRegister(email: string, passwordMd5: string): Promise<void>;
  persistCredentials(email: string, passwordMd5: string): Promise<void>;
  bootstrap(): Promise<BootstrapResult>;
  loginWithAppToken(token: string, onStep?: (step: LoginStep) => void): Promise<UserRecord>;
  reissueRefreshToken(): Promise<void>;
  logout(): Promise<void>;
  clearSecrets(): Promise<void>;
}

export interface AuthServiceDeps {
  api: () => ApiClient;
  secrets: () => SecretStore;
}

function parseRecord<T>(text: string | undefined, check: (value: Record<string, unknown>) => boolean): T | undefined {
  if (!text) return undefined;
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === 'object' && check(value as Record<string, unknown>) ? (value as T) : undefined;
  } catch {
    return undefined;
  }
}

const isText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

export function createAuthService(deps: AuthServiceDeps): AuthService {
  const { api, secrets } = deps;

  async function remove(key: string): Promise<void> {
    try {
      await secrets().delete(key);
    } catch {
      // a secret that cannot be deleted is left for the next attempt
    }
  }

  async function readRefreshToken(): Promise<StoredRefreshToken | undefined> {
    const text = await secrets()
      .get(REFRESH_TOKEN_KEY)
      .catch(() => undefined);
    return parseRecord<StoredRefreshToken>(text, (v) => isText(v.token));
  }

  async function readCredentials(): Promise<StoredCredentials | undefined> {
    const text = await secrets()
      .get(CREDENTIALS_KEY)
      .catch(() => undefined);
    return parseRecord<StoredCredentials>(text, (v) => isText(v.email) && isText(v.passwordMd5));
  }

  async function storeRefreshToken(email: string, token: string): Promise<void> {
    await secrets().set(REFRESH_TOKEN_KEY, JSON.stringify({ email, token }));
  }

  async function persistCredentials(email: string, passwordMd5: string): Promise<void> {
    let token: string | undefined;
    try {
      const answer = await api().appRefreshToken();
      token = isText(answer?.refresh_token) ? answer!.refresh_token : undefined;
    } catch {
      token = undefined;
    }
    if (token) {
      await storeRefreshToken(email, token);
      await remove(CREDENTIALS_KEY);
      return;
    }
    await secrets().set(CREDENTIALS_KEY, JSON.stringify({ email, passwordMd5 }));
  }

  async function userWithUid(): Promise<UserRecord | null> {
    const user = await api().userInfo();
    return hasUid(user) ? user : null;
  }

  async function viaCookie(): Promise<{ user: UserRecord | null; answered: UserRecord | null }> {
    try {
      const user = await api().userInfo();
      return { user: hasUid(user) ? user : null, answered: user ?? null };
    } catch {
      return { user: null, answered: null };
    }
  }

  async function viaRefreshToken(): Promise<UserRecord | null> {
    const stored = await readRefreshToken();
    if (!stored) return null;
    try {
      const answer = await api().appRefreshLogin(stored.token);
      if (isText(answer?.refresh_token))
        await storeRefreshToken(stored.email ?? '', answer!.refresh_token).catch(() => undefined);
      return await userWithUid();
    } catch (error) {
      // Only an explicit rejection of the token deletes it; network trouble keeps it.
      if (error instanceof ApiError && (error.code === -2 || error.code === -7)) await remove(REFRESH_TOKEN_KEY);
      return null;
    }
  }

  async function viaPassword(): Promise<UserRecord | null> {
    const stored = await readCredentials();
    if (!stored) return null;
    try {
      await api().login(stored.email, stored.passwordMd5, true);
      return await userWithUid();
    } catch (error) {
      if (error instanceof ApiError && (error.code === -6 || error.code === -7)) await remove(CREDENTIALS_KEY);
      return null;
    }
  }

  return {
    hashPassword: md5Hex,
    async hasStoredCredentials() {
      return Boolean((await readRefreshToken()) || (await readCredentials()));
    },
    async login(email, password, remember) {
      const digest = md5Hex(password);
      const trimmed = email.trim();
      await api().login(trimmed, digest, true);
      if (remember) {
        try {
          await persistCredentials(trimmed, digest);
        } catch {
          // The session works for this run; without a secret store it cannot be restored later,
          // and there is no plain-text fallback.
          console.warn('[auth] the secret store refused the sign-in record; this sign-in will not be remembered');
        }
      } else {
        await remove(REFRESH_TOKEN_KEY);
        await remove(CREDENTIALS_KEY);
      }
      return api().userInfo();
    },
    async afterRegister(email, passwordMd5) {
      try {
        await persistCredentials(email, passwordMd5);
      } catch {
        console.warn('[auth] the secret store refused the sign-in record; this sign-in will not be remembered');
      }
    },
    persistCredentials,
    async bootstrap() {
      const cookie = await viaCookie();
      if (cookie.user) return { status: 'authenticated', user: cookie.user, via: 'cookie' };
      const refreshed = await viaRefreshToken();
      if (refreshed) return { status: 'authenticated', user: refreshed, via: 'refresh_token' };
      const password = await viaPassword();
      if (password) return { status: 'authenticated', user: password, via: 'password' };
      return { status: 'anonymous', user: cookie.answered };
    },
    async loginWithAppToken(token, onStep) {
      const answer = await api().appTokenLogin(token);
      onStep?.('profile');
      const [user, refresh] = await Promise.all([
        api().userInfo(),
        api()
          .appRefreshToken()
          .catch(() => null),
      ]);
      if (isText(refresh?.refresh_token)) {
        const email =
          (isText(answer?.email) && answer!.email) || (typeof user?.email === 'string' ? user.email : '') || '';
        try {
          await storeRefreshToken(email, refresh!.refresh_token);
          await remove(CREDENTIALS_KEY);
        } catch {
          // the session still works; only the restore after a restart is lost
        }
      }
      return user;
    },
    async reissueRefreshToken() {
      const stored = await readRefreshToken();
      if (!stored) return;
      try {
        const answer = await api().appRefreshToken();
        if (isText(answer?.refresh_token)) await storeRefreshToken(stored.email ?? '', answer!.refresh_token);
      } catch {
        // the old token stays; the next bootstrap finds out whether it still works
      }
    },
    async logout() {
      try {
        await api().logout();
      } catch {
        // signing out locally must work offline too
      }
      await remove(REFRESH_TOKEN_KEY);
      await remove(CREDENTIALS_KEY);
    },
    async clearSecrets() {
      await remove(REFRESH_TOKEN_KEY);
      await remove(CREDENTIALS_KEY);
    },
  };
}
