import { defaultWorkspacePath, pickWorkspaceDir, pickWorkspaceDirs } from '../bridge/bridge';
import { t } from '../i18n/i18n';
import { getCapabilities, refreshCapabilities } from '../host/nativeHost';
import { normalizePathSlashes, parentFolder } from './paths';
import type { Workspace } from './workspaces';

/** The workspace store of the workspace files work; installed at start-up. */
export interface WorkspaceStore {
  loadWorkspacesDoc(): Promise<{ workspaces: Workspace[]; currentId: string }>;
  createWorkspace(roots: string | string[], name: string): Promise<Workspace | null>;
  setCurrentWorkspace(id: string): Promise<void>;
  replaceFirstRoot(workspaceId: string, path: string): Promise<Workspace | null>;
  remoteControlMode(): { kind: 'local' | 'remote' };
}

let store: WorkspaceStore | null = null;

export function setWorkspaceStore(next: WorkspaceStore | null): void {
  store = next;
}

function requireStore(): WorkspaceStore {
  if (!store) throw new Error('workspace store is not installed');
  return store;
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

/** Whether the workspaces are another computer's (remote mode). */
export function isRemoteMode(): boolean {
  return remote();
}

function remote(): boolean {
  return store?.remoteControlMode().kind === 'remote';
}

export async function pickWorkspaceRoot(texts: PickerTexts): Promise<string | null> {
  return remote() ? remoteRootPicker.request(texts) : pickWorkspaceDir();
}

export async function pickWorkspaceRoots(texts: PickerTexts): Promise<string[]> {
  if (remote()) {
    const one = await remoteRootPicker.request(texts);
    return one ? [one] : [];
  }
  return pickWorkspaceDirs();
}

export async function pickAndCreateWorkspace(name: string): Promise<Workspace | null> {
  const roots = await pickWorkspaceRoots({
    title: t('workspaces:actions.create.title'),
    confirmLabel: t('workspaces:actions.create.confirm'),
    hint: t('workspaces:actions.create.hint'),
  });
  if (roots.length === 0) return null;
  return requireStore().createWorkspace(roots, name);
}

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

export async function pickAndReplaceWorkspaceRoot(workspace: Workspace): Promise<Workspace | null> {
  const name = workspace.name ?? '';
  const initialPath = pickerStartFolder(workspace.roots.map((root) => root.path));
  const path = await pickWorkspaceRoot({
    title: t('workspaces:actions.replaceRoot.title', { name }),
    confirmLabel: t('workspaces:actions.replaceRoot.confirm'),
    ...(initialPath ? { initialPath } : {}),
  });
  if (!path) return null;
  return (await requireStore().replaceFirstRoot(workspace.id, path)) ?? null;
}

export async function createDefaultWorkspace(): Promise<Workspace | null> {
  return requireStore().createWorkspace(await defaultWorkspacePath(), t('workspaces:defaultName'));
}

/** True when this launch created the default workspace (first launch on a desktop or phone). */
export async function ensureDefaultWorkspaceOnLaunch(): Promise<boolean> {
  let caps = getCapabilities();
  if (caps.family === 'web') caps = await refreshCapabilities();
  if (caps.family !== 'desktop' && caps.family !== 'mobile') return false;
  const s = requireStore();
  if ((await s.loadWorkspacesDoc()).workspaces.length > 0) return false;
  if (s.remoteControlMode().kind !== 'local') return false;
  await createDefaultWorkspace();
  return true;
}
