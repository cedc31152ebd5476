import { getHost } from '../core/host/nativeHost';
import { gatewaySetupRefusal, GatewayUnavailableError } from './errors';

function carriesGateway(headers: HeadersInit | undefined): boolean {
  if (!headers) return false;
  return new Headers(headers).has('x-qv-gateway');
}

/** The HTTP road of every model call: gateway calls only through the native host. */
export function modelHttpFetch(url: string, init: RequestInit): Promise<Response> {
  const host = getHost();
  const native = host.kind !== 'web';
  if (carriesGateway(init.headers)) {
    if (!native || !host.http.gatewayFetch) {
      return Promise.reject(
        new GatewayUnavailableError(
          'Third-party gateways need the desktop or mobile app; this environment cannot reach them.',
        ),
      );
    }
    return host.http.gatewayFetch(url, init).catch((error: unknown) => Promise.reject(gatewaySetupRefusal(error)));
  }
  if (native) return (host.http.modelFetch ?? host.http.fetch)(url, init);
  return globalThis.fetch(url, init);
}
