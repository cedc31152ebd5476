// The UI kit as the page knows it: which bundle carries each import specifier, what it exports and
// which utility classes its components use. Written by the kit build (tools/uiKit/build.ts).
import manifestJson from './uiKitManifest.json';

export type UiKitBundle = 'core' | 'icons' | 'charts';

export interface UiKitModule {
  bundle: UiKitBundle;
  /** Absent for the icon set, whose names are not checked. */
  exports?: string[];
  classes: string[];
}

export interface UiKitManifest {
  hash: string;
  sourceHash: string;
  bundles: Record<UiKitBundle, { bytes: number }>;
  runtimeClasses: string[];
  modules: Record<string, UiKitModule>;
}

export const UI_KIT_BUNDLES: readonly UiKitBundle[] = ['core', 'icons', 'charts'];

export const uiKitManifest: UiKitManifest = manifestJson as UiKitManifest;

export const UI_KIT_HASH = uiKitManifest.hash;
