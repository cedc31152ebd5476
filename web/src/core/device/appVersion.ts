import { getHost, hasNativeHost } from '../host/nativeHost';

/** A reader that asks once: "web" without a host, "unknown" when the shell cannot say. */
export function appVersionReader(): () => Promise<string> {
  let asked: Promise<string> | null = null;
  return () => {
    asked ??= hasNativeHost()
      ? getHost()
          .appInfo.version()
          .catch(() => 'unknown')
      : Promise.resolve('web');
    return asked;
  };
}

/** The application's version, computed once per page load. */
export const getAppVersion = appVersionReader();
