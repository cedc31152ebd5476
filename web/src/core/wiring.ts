/**
 * The core layer's side of the composition root: what the layers above hand it once at start
 * and where each one goes. Only `boot` calls this.
 */
import { requireParts, type PartNames } from './boot/requireParts';
import { setLspTrustedProvider, setOpenHooks, type OpenHooks } from './bridge/bridge';
import { setCatalogRules, type CatalogRules } from './settings/modelStrategy';
import { setQuitFlush } from './shell/quit';
import { setWorkspaceStore, type WorkspaceStore } from './workspace/actions';

export interface CoreParts {
  /** The workspaces the folder pickers and the first-launch default work on. */
  workspaceStore: WorkspaceStore;
  /** Opening a file of a controlled computer here: a fetched copy, or the share sheet. */
  openHooks: OpenHooks;
  /** The model catalog's kinds and tool support, for the settings' model strategies. */
  catalogRules: CatalogRules;
  /** The language servers this device approved, sent with every language-server command. */
  lspTrusted: () => string[] | undefined;
  /** The settings file's flush; the first thing a quit does. */
  quitFlush: () => Promise<unknown>;
}

const CORE_PARTS: PartNames<CoreParts> = {
  workspaceStore: true,
  openHooks: true,
  catalogRules: true,
  lspTrusted: true,
  quitFlush: true,
};

export function wireCore(parts: CoreParts): void {
  const wired = requireParts('core', parts, CORE_PARTS);
  setWorkspaceStore(wired.workspaceStore);
  setOpenHooks(wired.openHooks);
  setCatalogRules(wired.catalogRules);
  setLspTrustedProvider(wired.lspTrusted);
  setQuitFlush(wired.quitFlush);
}
