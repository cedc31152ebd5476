// External model gateways: discovery, price import, probing, the gateway store and its metering.
import { serverConfig } from '../catalog/serverConfig';
import { configureModelTransport } from '../transportConfig';
import { gatewayStore, type GatewayStore } from './store';

export * from './types';
export { GatewayAuthError, GatewayProbeAuthError, GatewayInsecureUrlError } from './errors';
export {
  normalizeGatewayUrl,
  gatewayUrlWarning,
  isPrivateHost,
  providerPreset,
  type NormalizedGatewayUrl,
  type ProviderPreset,
} from './url';
export { gatewayHttp, gatewayErrorText, type GatewayHttpOptions, type GatewayHttpResult } from './http';
export {
  connectGateway,
  detectGatewayKind,
  listGatewayModels,
  importUpstreamPrices,
  detectUpstreamGroup,
  gatewayBalance,
  upstreamLog,
  refreshGatewayData,
  formatGuess,
  endpointFormats,
  formatPreference,
  type GatewayConnection,
  type PriceImport,
  type UpstreamLogRow,
  type RefreshOptions,
  type RefreshHooks,
  type ReferencePriceLookup,
} from './discovery';
export { upstreamPrice, ratioConfigItems, defaultCompletionRatio, type UpstreamPriceItem } from './upstreamPrices';
export { modelSpecs, modelBaseId, recommendedModels, type ModelSpec } from './limits';
export {
  probeGatewayModel,
  probeRequest,
  formatsToProbe,
  bestFormat,
  reasoningStyleOf,
  setProbeRetryDelay,
  type ProbeAnswer,
  type FormatResult,
} from './probe';
export {
  createSealKey,
  sealGatewayKey,
  openSealedKey,
  isSealedKey,
  SEAL_TEXTS,
  type SealedGatewayKey,
  type SealKeyPair,
  type SealPublicKey,
} from './sealing';
export {
  GatewayStore,
  gatewayStore,
  gatewayPriceEntry,
  gatewayErrorMessage,
  PROBE_REVISION,
  type GatewayLedgerEntry,
  type CreateGatewayInput,
  type UpdateGatewayInput,
  type GatewayBill,
  type GatewayStoreDeps,
  type RemoteGatewayDocument,
  type RemoteGatewayLink,
} from './store';

/** Hands the store to the transport (routes and metering) and to the group filter. */
export function installGatewayStore(store: GatewayStore = gatewayStore): void {
  configureModelTransport({
    gateways: store.lookup(),
    // The fourth argument (request id and sent body) arrives once the transport passes it on.
    meter: (request, response, gatewayId, exchange?: { requestId?: string; body?: unknown }) =>
      store.meterGatewayCall(request, response, gatewayId, exchange),
  });
  serverConfig.setGatewayGroupCheck((code) => store.getByGroup(code) !== undefined);
}
