import { defaultWorkspacePath, pickWorkspaceDir, pickWorkspaceDirs } from '../bridge/bridge';
import { t } from '../i18n/i18n';
import { getCapabilities, refreshCapabilities } from '../host/nativeHost';
import { normalizePathSlashes, parentFolder } from './paths';
import type { Workspace } from './workspaces';
import type { ActiveComputerPort } from '../computer/activeComputer';

/** The workspaces the pickers create and change. */
export interface WorkspaceStore {
  loadWorkspacesDoc(): Promise<{ workspaces: Workspace[]; currentId: string }>;
  createWorkspace(roots: string | string[], name: string): Promise<Workspace | null>;
  setCurrentWorkspace(id: string): Promise<void>;
  replaceFirstRoot(workspaceId: string, path: string): Promise<Workspace | null>;
}

export interface PickerTexts {
  title: string;
  confirmLabel: string;
  hint?: string;
  /** The folder the picker opens at; the computer's default (its home) without one. */
  initialPath?: string;
}

// Remote root picker: answered by the folder dialog of the controlling device.

interface OpenRequest {
  request: PickerTexts;
  resolve: (path: string | null) => void;
}
let open: OpenRequest | null = null;
const subscribers = new Set<() => void>();
const notify = () => subscribers.forEach((fn) => fn());

export const remoteRootPicker = {
  snapshot(): PickerTexts | null {
    return open ? open.request : null;
  },
  subscribe(listener: () => void): () => void {
    subscribers.add(listener);
    return () => {
      subscribers.delete(listener);
    };
  },
  request(texts: PickerTexts): Promise<string | null> {
    open?.resolve(null);
    return new Promise((resolve) => {
      open = { request: texts, resolve };
      notify();
    });
  },
  settle(path: string | null): void {
    const current = open;
    open = null;
    notify();
    current?.resolve(path);
  },
};

/**
 * Where a picker for another folder of a workspace starts: beside its primary folder, where the
 * folder sought most likely is; none without a folder (the computer's default).
 */
export function pickerStartFolder(roots: readonly string[]): string | undefined {
  const primary = roots[0];
  if (!primary) return undefined;
  return parentFolder(primary) ?? normalizePathSlashes(primary);
}

export function addRootPickerRequest(name: string, roots: readonly string[] = []): PickerTexts {
  const initialPath = pickerStartFolder(roots);
  return {
    title: t('workspaces:actions.addRoot.title', { name }),
    confirmLabel: t('workspaces:actions.addRoot.confirm'),
    ...(initialPath ? { initialPath } : {}),
  };
}

/**
 * The folder pickers and workspace creation over the active computer's workspaces: the pick runs
 * with this platform's chooser, or through the root picker that browses a controlled computer's
 * folders over the link.
 */
export class WorkspacePicker {
  constructor(
    private readonly store: WorkspaceStore,
    private readonly computer: ActiveComputerPort,
  ) {}

  /** Whether folders are picked with this platform's own chooser (they are this computer's). */
  picksWithSystemChooser(): boolean {
    return this.computer.current().workbench.folderPicker === 'system';
  }

  async pickWorkspaceRoot(texts: PickerTexts): Promise<string | null> {
    return this.picksWithSystemChooser() ? pickWorkspaceDir() : remoteRootPicker.request(texts);
  }

  async pickWorkspaceRoots(texts: PickerTexts): Promise<string[]> {
    if (!this.picksWithSystemChooser()) {
      const one = await remoteRootPicker.request(texts);
      return one ? [one] : [];
    }
    return pickWorkspaceDirs();
  }

  async pickAndCreateWorkspace(name: string): Promise<Workspace | null> {
    const roots = await this.pickWorkspaceRoots({
      title: t('workspaces:actions.create.title'),
      confirmLabel: t('workspaces:actions.create.confirm'),
      hint: t('workspaces:actions.create.hint'),
    });
    if (roots.length === 0) return null;
    return this.store.createWorkspace(roots, name);
  }

  async pickAndReplaceWorkspaceRoot(workspace: Workspace): Promise<Workspace | null> {
    const name = workspace.name ?? '';
    const initialPath = pickerStartFolder(workspace.roots.map((root) => root.path));
    const path = await this.pickWorkspaceRoot({
      title: t('workspaces:actions.replaceRoot.title', { name }),
      confirmLabel: t('workspaces:actions.replaceRoot.confirm'),
      ...(initialPath ? { initialPath } : {}),
    });
    if (!path) return null;
    return (await this.store.replaceFirstRoot(workspace.id, path)) ?? null;
  }

  async createDefaultWorkspace(): Promise<Workspace | null> {
    return this.store.createWorkspace(await defaultWorkspacePath(), t('workspaces:defaultName'));
  }

  /** True when this launch created the default workspace (first launch on a desktop or phone). */
  async ensureDefaultWorkspaceOnLaunch(): Promise<boolean> {
    let caps = getCapabilities();
    if (caps.family === 'web') caps = await refreshCapabilities();
    if (caps.family !== 'desktop' && caps.family !== 'mobile') return false;
    if ((await this.store.loadWorkspacesDoc()).workspaces.length > 0) return false;
    // The default workspace is a folder of this computer; a controlled one keeps its own.
    if (this.computer.current().kind !== 'local') return false;
    await this.createDefaultWorkspace();
    return true;
  }
}
