/**
 * The page's own composition: the root over the page's real services, composed once on first use
 * (after the entry installed the settings storage). Tests hand `composeApp` fakes instead.
 */
import { flushPersistence } from '../core/boot/persistence';
import { hasNativeHost } from '../core/host/nativeHost';
import type { QueryClientLike } from '../model/catalog';
import { gatewayStore } from '../model/gateways';
import { controlledComputerSource } from '../remote/controller';
import { queryClient } from '../shell/router';
import { lspTrust } from '../shell/settings/lspTrust';
import { composeApp, type AppParts, type AppServicesOptions, type ComposedApp } from './appServices';

export function pageParts(): AppParts {
  return {
    core: {
      lspTrusted: () => (hasNativeHost() ? lspTrust.list() : undefined),
      quitFlush: flushPersistence,
      controlledComputer: controlledComputerSource,
    },
    model: {
      gateways: gatewayStore,
      // The catalog's warm-up passes full query options; its structural type is only narrower.
      queryClient: queryClient as unknown as QueryClientLike & { clear(): void },
    },
  };
}

let page: ComposedApp | null = null;
let pageOptions: AppServicesOptions & { parts?: AppParts } = {};

/** The page's services, composed on first use. */
export function appServices(): ComposedApp {
  page ??= composeApp(pageOptions.parts ?? pageParts(), pageOptions);
  return page;
}

/** Forgets the page's services; the next use composes them with these options (and parts). */
export function _resetAppServicesForTest(options: AppServicesOptions & { parts?: AppParts } = {}): void {
  page = null;
  pageOptions = options;
}
