import { serviceEnvironment } from '../../service/seams';
import { createModelTransport, type ModelTransport } from '../../transport';
import { modelTransportConfig } from '../../transportConfig';
import { NO_GATEWAYS } from '../../testing/noGateways';
import { RuntimeTokens } from '../../service/runtimeTokens';
import { createModelCatalog, type CatalogAccount, type GatewayGroups, type ModelCatalog } from '../install';

/** A gateway source with no gateways: the service's groups stay as they are. */
export const noGatewayGroups: GatewayGroups = {
  mergeGroups: (groups) => groups,
  userInfoFor: (_group, user) => user,
  modelCapability: () => undefined,
  getByGroup: () => undefined,
};

/** No one signed in. */
export const signedOut: CatalogAccount = {
  getState: () => ({ user: null, reapplyClientView: () => undefined }),
};

/**
 * A catalog for tests that compose services without a gateway store or a service to load
 * capabilities from, over the given account (no one signed in by default).
 */
export function testCatalog(
  gateways: GatewayGroups = noGatewayGroups,
  account: CatalogAccount = signedOut,
): ModelCatalog {
  return createModelCatalog({
    gateways,
    account,
    loadGroupCaps: async () => undefined,
    remoteSelection: () => null,
    taskModelOverrides: () => undefined,
  });
}

/**
 * The model layer for tests that compose the page's services: `testCatalog` and the road to the
 * current service environment's gateway, without third-party gateways.
 */
export function testModelLayer(
  gateways: GatewayGroups = noGatewayGroups,
  account: CatalogAccount = signedOut,
): {
  catalog: ModelCatalog;
  transport: ModelTransport;
  tokens: RuntimeTokens;
} {
  return {
    catalog: testCatalog(gateways, account),
    transport: createModelTransport(modelTransportConfig({ service: serviceEnvironment, gateways: NO_GATEWAYS })),
    tokens: new RuntimeTokens(),
  };
}
