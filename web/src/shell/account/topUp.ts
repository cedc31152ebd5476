/**
 * The service's top-up page. Its address is the configured service site followed by "/token";
 * without a web address for the service (a build pointed at no site) there is nothing to open and
 * the menu leaves the entry out.
 */
import { currentEnvironment } from '../../model/service/environment';

/** The top-up page of a service site; empty unless the site is an http(s) address. */
export function rechargePageUrl(site: string = currentEnvironment().site): string {
  let parsed: URL;
  try {
    parsed = new URL(site);
  } catch {
    return '';
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return '';
  return `${site.replace(/\/+$/, '')}/token`;
}

export interface TopUpDeps {
  url(): string;
  open(url: string): Promise<void>;
  track?(name: string, properties: Record<string, unknown>): void;
}

/** Records the opening and opens the top-up page in the system browser; false when there is none. */
export async function openTopUp(deps: TopUpDeps, from: string, activity: boolean): Promise<boolean> {
  const url = deps.url();
  if (!url) return false;
  deps.track?.('recharge.open', { from, activity });
  await deps.open(url);
  return true;
}
