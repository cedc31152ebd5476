// External model gateways: discovery, price import, probing, the gateway store and its metering.
import type { TransportConfig } from '../transportConfig';
import type { GatewayStore } from './store';

export * from './types';

export { type NormalizedGatewayUrl, type ProviderPreset } from './url';
export { type GatewayHttpOptions, type GatewayHttpResult } from './http';
export {
  type GatewayConnection,
  type PriceImport,
  type UpstreamLogRow,
  type RefreshOptions,
  type RefreshHooks,
  type ReferencePriceLookup,
} from './discovery';
export { type UpstreamPriceItem } from './upstreamPrices';
export { recommendedModels, type ModelSpec } from './limits';
export { type ProbeAnswer, type FormatResult } from './probe';
export { type SealedGatewayKey, type SealKeyPair, type SealPublicKey } from './sealing';
export {
  GatewayStore,
  gatewayStore,
  type GatewayLedgerEntry,
  type CreateGatewayInput,
  type UpdateGatewayInput,
  type GatewayBill,
  type GatewayStoreDeps,
  type RemoteGatewayDocument,
  type RemoteGatewayLink,
} from './store';

/** What the store gives the transport: the gateways' routes and the metering of their calls. */
export function gatewayTransportParts(store: GatewayStore): Pick<TransportConfig, 'gateways' | 'meter'> {
  return {
    gateways: store.lookup(),
    meter: (request, response, gatewayId, exchange) => store.meterGatewayCall(request, response, gatewayId, exchange),
  };
}
