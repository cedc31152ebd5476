import { getHost, hasNativeHost } from '../host/nativeHost';

let cached: Promise<string> | null = null;

/** Computed once per page load: "web" without a host, "unknown" when the shell cannot say. */
export function getAppVersion(): Promise<string> {
  cached ??= hasNativeHost()
    ? getHost()
        .appInfo.version()
        .catch(() => 'unknown')
    : Promise.resolve('web');
  return cached;
}

export function _resetAppVersionForTest(): void {
  cached = null;
}
