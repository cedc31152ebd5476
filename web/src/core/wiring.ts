/**
 * The core layer's side of the composition root: what the layers above hand it once at start
 * and where each one goes. Only `boot` calls this.
 */
import { requireParts, type PartNames } from './boot/requireParts';
import { setLspTrustedProvider } from './bridge/bridge';
import { setWorkspaceStore, type WorkspaceStore } from './workspace/actions';

export interface CoreParts {
  /** The workspaces the folder pickers and the first-launch default work on. */
  workspaceStore: WorkspaceStore;
  /** The language servers this device approved, sent with every language-server command. */
  lspTrusted: () => string[] | undefined;
}

const CORE_PARTS: PartNames<CoreParts> = {
  workspaceStore: true,
  lspTrusted: true,
};

export function wireCore(parts: CoreParts): void {
  const wired = requireParts('core', parts, CORE_PARTS);
  setWorkspaceStore(wired.workspaceStore);
  setLspTrustedProvider(wired.lspTrusted);
}
