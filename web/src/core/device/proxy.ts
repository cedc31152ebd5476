import { t } from '../i18n/i18n';
import { callLocalNative } from '../host/callNative';
import { getHost, hasNativeHost } from '../host/nativeHost';
import { uiStore } from '../settings/uiStore';

export interface ProxyStatus {
  effective?: string | null;
  source: 'override' | 'env' | 'none' | 'system';
  overrideUrl?: string | null;
  envUrl?: string | null;
  systemUrl?: string | null;
}

export function proxySourceLabel(source: string): string {
  return t(`system:proxy.source.${source}`);
}

export function proxyUrlProblem(text: string): 'scheme' | 'host' | null {
  const value = String(text ?? '')
    .trim()
    .toLowerCase();
  const scheme = ['http://', 'https://', 'socks5://', 'socks5h://'].find((s) => value.startsWith(s));
  if (!scheme) return 'scheme';
  return value.slice(scheme.length).trim() === '' ? 'host' : null;
}

export function currentProxyOverride(): string {
  return uiStore.getState().proxyOverride ?? '';
}

export async function proxyStatus(): Promise<ProxyStatus> {
  if (!hasNativeHost()) return { source: 'none' };
  return callLocalNative<ProxyStatus>('net_proxy_status');
}

function applyToHost(text: string): void {
  getHost().http.setProxy?.(text && proxyUrlProblem(text) === null ? text : null);
}

export async function changeProxyOverride(text: string): Promise<unknown> {
  const value = String(text ?? '').trim();
  if (!hasNativeHost()) return { source: 'none' };
  const result = await callLocalNative('net_proxy_set_override', { url: value || null });
  uiStore.getState().setProxyOverride(value);
  applyToHost(value);
  return result;
}

export async function restoreProxyOverride(): Promise<void> {
  if (!hasNativeHost()) return;
  const stored = currentProxyOverride();
  if (!stored) return;
  applyToHost(stored);
  await callLocalNative('net_proxy_set_override', { url: stored }).catch(() => undefined);
}
