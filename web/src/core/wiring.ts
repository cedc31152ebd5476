/**
 * The core layer's side of the composition root: what the layers above hand it once at start
 * and where each one goes. Only `boot` calls this.
 */
import { requireParts, type PartNames } from './boot/requireParts';
import { setWorkspaceStore, type WorkspaceStore } from './workspace/actions';

export interface CoreParts {
  /** The workspaces the folder pickers and the first-launch default work on. */
  workspaceStore: WorkspaceStore;
}

const CORE_PARTS: PartNames<CoreParts> = {
  workspaceStore: true,
};

export function wireCore(parts: CoreParts): void {
  const wired = requireParts('core', parts, CORE_PARTS);
  setWorkspaceStore(wired.workspaceStore);
}
