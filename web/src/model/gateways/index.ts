// External model gateways: discovery, price import, probing, the gateway store and its metering.
import { configureModelTransport } from '../transportConfig';
import { gatewayStore, type GatewayStore } from './store';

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

/** Hands the store to the transport (routes and metering). */
export function installGatewayStore(store: GatewayStore = gatewayStore): void {
  configureModelTransport({
    gateways: store.lookup(),
    // The fourth argument (request id and sent body) arrives once the transport passes it on.
    meter: (request, response, gatewayId, exchange?: { requestId?: string; body?: unknown }) =>
      store.meterGatewayCall(request, response, gatewayId, exchange),
  });
}
