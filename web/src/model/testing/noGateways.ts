import type { GatewayLookup } from '../transportConfig';

/** Gateway routes of a transport without gateways: every gateway key is refused as not configured. */
export const NO_GATEWAYS: GatewayLookup = { get: () => undefined };
