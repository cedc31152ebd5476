import { GatewayUnavailableError } from './errors';
import type { TransportConfig } from './transportConfig';
import type { EndpointSet, WireFormat } from './types';

const GATEWAY_KEY = /^gateway:([a-z0-9-]{1,64})$/;

export function gatewayIdOfKey(apiKey: string): string | undefined {
  return GATEWAY_KEY.exec(apiKey)?.[1];
}

const trimSlashes = (url: string) => url.replace(/\/+$/, '');
const withoutV1 = (url: string) => url.replace(/\/v1$/, '');

/** Where a call goes and with which headers: the service with its token, or a gateway by id. */
export function resolveModelEndpoints(
  config: Pick<TransportConfig, 'service' | 'gateways'>,
  apiKey: string,
): EndpointSet {
  const gatewayId = gatewayIdOfKey(apiKey);
  if (gatewayId === undefined) {
    const base = trimSlashes(config.service.openaiBase());
    const headers = { Authorization: `Bearer ${apiKey}`, 'X-Include-Credits': '1' };
    return {
      openaiBase: base,
      claudeBase: base,
      geminiRoot: withoutV1(base),
      official: true,
      headers: () => ({ ...headers }),
    };
  }
  const gateway = config.gateways.get(gatewayId);
  if (!gateway) {
    throw new GatewayUnavailableError(
      `The third-party gateway "${gatewayId}" is not configured on this device. Pick another group, or add the gateway again in Settings.`,
    );
  }
  if (!gateway.enabled) {
    throw new GatewayUnavailableError(
      `The third-party group "${gateway.name}" is turned off. Turn it on in Settings, or pick another group.`,
    );
  }
  const openaiBase = trimSlashes(gateway.openaiEndpoint);
  return {
    gatewayId,
    openaiBase,
    claudeBase: gateway.claudeEndpoint ? trimSlashes(gateway.claudeEndpoint) : openaiBase,
    geminiRoot: gateway.geminiEndpoint ? trimSlashes(gateway.geminiEndpoint) : withoutV1(openaiBase),
    official: false,
    // The key stays in the native half; these pseudo headers tell it which key and how to send it.
    headers(format: WireFormat) {
      const headers: Record<string, string> = { 'x-qv-gateway': gatewayId, 'x-qv-gateway-auth': gateway.auth(format) };
      if (format === 'claude') headers['anthropic-version'] = '2023-06-01';
      return headers;
    },
  };
}
