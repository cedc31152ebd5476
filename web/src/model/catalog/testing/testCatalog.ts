import { createModelCatalog, type GatewayGroups, type ModelCatalog } from '../install';

/** A gateway source with no gateways: the service's groups stay as they are. */
export const noGatewayGroups: GatewayGroups = {
  mergeGroups: (groups) => groups,
  userInfoFor: (_group, user) => user,
  modelCapability: () => undefined,
  getByGroup: () => undefined,
};

/** A catalog for tests that compose services without a gateway store or a service to load capabilities from. */
export function testCatalog(gateways: GatewayGroups = noGatewayGroups): ModelCatalog {
  return createModelCatalog({
    gateways,
    loadGroupCaps: async () => undefined,
    remoteSelection: () => null,
    taskModelOverrides: () => undefined,
  });
}
