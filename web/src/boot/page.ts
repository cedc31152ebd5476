/**
 * The page's own composition: the root over the page's real services, composed once on first use
 * (after the entry installed the settings storage). Tests hand `composeApp` fakes instead, or
 * compose a page of their own with `pageServices(options)`.
 */
import { pageStorage } from '../core/boot/pageStorage';
import { hasNativeHost } from '../core/host/nativeHost';
import type { QueryClientLike } from '../model/catalog';
import { gatewayStore } from '../model/gateways';
import { controlledComputerSource } from '../remote/controller';
import { queryClient } from '../shell/router';
import { lspTrust } from '../shell/settings/lspTrust';
import { composeApp, type AppParts, type AppServicesOptions, type ComposedApp } from './appServices';
import { serveExecutorOnDemand } from './remoteControlLoad';

export function pageParts(): AppParts {
  return {
    core: {
      lspTrusted: () => (hasNativeHost() ? lspTrust.list() : undefined),
      storage: pageStorage,
      controlledComputer: controlledComputerSource,
      serveExecutor: serveExecutorOnDemand,
    },
    model: {
      gateways: gatewayStore,
      // The catalog's warm-up passes full query options; its structural type is only narrower.
      queryClient: queryClient as unknown as QueryClientLike & { clear(): void },
    },
  };
}

/**
 * The page's services, composed on the first call of the answer (after the entry installed the
 * settings storage); the main module makes the one the page uses.
 */
export function pageServices(options: AppServicesOptions = {}): () => ComposedApp {
  let page: ComposedApp | undefined;
  return () => (page ??= composeApp(pageParts(), options));
}
