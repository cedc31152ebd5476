/**
 * The model layer's side of the composition root: the services it is handed once at start and
 * where each one goes. Only `boot` calls this; nothing here reads or fetches anything.
 */
import { requireParts, type PartNames } from '../core/boot/requireParts';
import { wireCatalog } from './catalog/install';
import type { QueryClientLike } from './catalog/warmup';
import { installGatewayStore } from './gateways';
import type { GatewayStore } from './gateways/store';
import { getRuntimeTokens } from './service/runtimeTokens';
import { serviceEnvironment } from './service/seams';
import { configureModelTransport } from './transportConfig';

export interface ModelParts {
  /** The user's external gateways: routes and metering for the transport, groups for the catalog. */
  gateways: GatewayStore;
  /** The screens' query cache, which the catalog warms after sign-in and clears on an account switch. */
  queryClient: QueryClientLike & { clear(): void };
}

const MODEL_PARTS: PartNames<ModelParts> = { gateways: true, queryClient: true };

export function wireModel(parts: ModelParts): void {
  const { gateways, queryClient } = requireParts('model', parts, MODEL_PARTS);
  configureModelTransport({ service: serviceEnvironment });
  installGatewayStore(gateways);
  wireCatalog({ queryClient, gateways });
  getRuntimeTokens().configure({
    gateway: async (id) => {
      await gateways.load();
      const gateway = gateways.get(id);
      return gateway
        ? { id, name: gateway.name, enabled: gateway.enabled, kind: gateway.kind, hasKey: gateway.key.present }
        : undefined;
    },
  });
}
