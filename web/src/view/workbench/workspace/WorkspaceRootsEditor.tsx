/** The directories of a workspace: existence checks, rename, reorder, remove and add (each confirmed inline). */
import { AlertTriangle, Folder, MoreHorizontal } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { SecuritySettings, StoredWorkspace } from '../../../agent/workspaces/workspaceRecords';
import { addRootPickerRequest } from '../../../core/workspace/actions';
import { dirBaseName } from '../../../core/workspace/workspaces';
import { showToast } from '../../../core/toast';
import { InlineConfirm, PanelMenu, type PanelMenuEntry } from './PanelMenu';
import type { WorkspacePanelEnvironment } from './panelEnvironment';
import { runPanelAction } from './runAction';
import { APPROVAL_MODE_TEXTS, executorIsStale, REMOTE_FEATURES_MIN_VERSION } from './securityTexts';
import { useWorkspacesT } from './workspaceT';

const NAME_MAX = 24;

type Confirm = { kind: 'remove'; path: string } | { kind: 'add'; path: string } | null;

export interface WorkspaceRootsEditorProps {
  workspace: StoredWorkspace;
  defaults: SecuritySettings;
  env: WorkspacePanelEnvironment;
  onChanged?: () => void;
  showApproval?: boolean;
}

/** Which roots are missing: every path is probed whenever the list of paths changes. */
function useMissingRoots(paths: string[], probe: (path: string) => Promise<string | null>) {
  const key = paths.join('\n');
  const [state, setState] = useState<{ key: string; missing: Set<string> } | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all(paths.map(async (path) => ((await probe(path).catch(() => null)) ? path : null))).then((found) => {
      if (live) setState({ key, missing: new Set(found.filter((p): p is string => p !== null)) });
    });
    return () => {
      live = false;
    };
    // The paths are compared by their joined key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, probe]);
  return state?.key === key ? state.missing : null;
}

export function WorkspaceRootsEditor({
  workspace,
  defaults,
  env,
  onChanged,
  showApproval = true,
}: WorkspaceRootsEditorProps) {
  const t = useWorkspacesT();
  const [busy, setBusy] = useState(false);
  const [renaming, setRenaming] = useState<{ path: string; draft: string } | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const roots = workspace.roots;
  const missing = useMissingRoots(
    roots.map((r) => r.path),
    env.dirMissingReason,
  );
  const multi = roots.length > 1;
  const device = env.remoteDevice?.() ?? null;
  const stale = device !== null && executorIsStale(device.version);
  const workspaceName = workspace.name || dirBaseName(roots[0]?.path ?? '');
  const security = workspace.security ?? defaults;

  useEffect(() => {
    setRenaming(null);
    setConfirm(null);
  }, [workspace.id]);

  const run = async (action: string, call: () => Promise<unknown>) => {
    setBusy(true);
    const ok = await runPanelAction(action, call);
    setBusy(false);
    if (ok) onChanged?.();
    return ok;
  };

  const commitRename = (path: string, current: string | undefined) => {
    if (!renaming) return;
    const draft = renaming.draft.trim();
    setRenaming(null);
    if (draft === (current ?? '')) return;
    void run(t('roots.renameAction'), () => env.store.renameWorkspaceRoot(workspace.id, path, draft));
  };

  const replace = async () => {
    if (!env.replaceRoot) return;
    setBusy(true);
    try {
      const replaced = await env.replaceRoot(workspace);
      if (replaced) {
        showToast('warn', t('roots.replaced'), { description: replaced.roots[0]?.path ?? '' });
        onChanged?.();
      }
    } catch (error) {
      showToast('danger', error instanceof Error && error.message ? error.message : t('roots.pickFailed'));
    } finally {
      setBusy(false);
    }
  };

  const pickToAdd = async () => {
    if (!env.pickFolder) return;
    try {
      const path = await env.pickFolder(
        addRootPickerRequest(
          workspaceName,
          roots.map((r) => r.path),
        ),
      );
      if (path) setConfirm({ kind: 'add', path });
    } catch (error) {
      showToast('danger', error instanceof Error && error.message ? error.message : t('roots.pickFailed'));
    }
  };

  return (
    <div className="qv-ws-roots" data-testid="workspace-roots">
      {roots.map((root, index) => {
        const label = root.name || dirBaseName(root.path);
        const isMissing = missing?.has(root.path) ?? false;
        const entries: PanelMenuEntry[] = [];
        if (multi) {
          entries.push(
            {
              label: t('panel.moveUp'),
              disabled: index === 0 || stale,
              onSelect: () =>
                void run(t('roots.moveAction'), () => env.store.moveWorkspaceRoot(workspace.id, root.path, -1)),
            },
            {
              label: t('panel.moveDown'),
              disabled: index === roots.length - 1 || stale,
              onSelect: () =>
                void run(t('roots.moveAction'), () => env.store.moveWorkspaceRoot(workspace.id, root.path, 1)),
            },
            { kind: 'separator' },
          );
        }
        entries.push({
          label: t('roots.rename'),
          onSelect: () => setRenaming({ path: root.path, draft: root.name ?? '' }),
        });
        if (!multi && env.replaceRoot && (env.canPickFolders?.() ?? true) && !stale)
          entries.push({ label: t('roots.replace'), onSelect: () => void replace() });
        if (multi) {
          entries.push(
            { kind: 'separator' },
            { label: t('roots.remove'), danger: true, onSelect: () => setConfirm({ kind: 'remove', path: root.path }) },
          );
        }
        return (
          <div key={root.path} className="qv-ws-root" data-missing={isMissing || undefined}>
            {isMissing ? (
              <AlertTriangle size={14} aria-label={t('roots.notFound')} />
            ) : (
              <Folder size={14} aria-hidden />
            )}
            <div className="qv-ws-root-main">
              {renaming?.path === root.path ? (
                <input
                  autoFocus
                  aria-label={t('roots.renameField')}
                  placeholder={dirBaseName(root.path)}
                  maxLength={NAME_MAX}
                  value={renaming.draft}
                  onChange={(event) => setRenaming({ path: root.path, draft: event.target.value })}
                  onBlur={() => commitRename(root.path, root.name)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') commitRename(root.path, root.name);
                    if (event.key === 'Escape') setRenaming(null);
                  }}
                />
              ) : (
                <span className="qv-ws-root-name">{label}</span>
              )}
              {isMissing ? <span className="qv-ws-danger">{t('roots.notFound')}</span> : null}
              {missing === null ? <span className="qv-spinner" role="status" aria-label={t('roots.checking')} /> : null}
              <code className="qv-muted">{root.path}</code>
            </div>
            <PanelMenu
              label={t('roots.rowActions', { name: label })}
              trigger={<MoreHorizontal size={14} aria-hidden />}
              entries={entries}
              disabled={busy}
            />
          </div>
        );
      })}

      {confirm?.kind === 'remove' ? (
        <InlineConfirm
          danger
          loading={busy}
          title={t('roots.removeTitle', {
            name: roots.find((r) => r.path === confirm.path)?.name || dirBaseName(confirm.path),
          })}
          description={
            <>
              <p>{t('roots.removeDescription')}</p>
              {roots.length === 2 ? <p>{t('roots.singleAfter')}</p> : null}
            </>
          }
          confirmText={t('roots.remove')}
          cancelText={t('panel.cancel')}
          onCancel={() => setConfirm(null)}
          onConfirm={() =>
            void run(t('roots.removeAction'), () => env.store.removeWorkspaceRoot(workspace.id, confirm.path)).then(
              () => setConfirm(null),
            )
          }
        />
      ) : null}

      {confirm?.kind === 'add' ? (
        <InlineConfirm
          loading={busy}
          title={t('roots.addTitle', { name: workspaceName })}
          description={
            <>
              <code>{confirm.path}</code>
              <p>{t('roots.addDescription', { mode: APPROVAL_MODE_TEXTS[security.approvalMode].long() })}</p>
            </>
          }
          confirmText={t('roots.addConfirm')}
          cancelText={t('panel.cancel')}
          onCancel={() => setConfirm(null)}
          onConfirm={() =>
            void run(t('roots.addAction'), () => env.store.addWorkspaceRoot(workspace.id, confirm.path)).then((ok) => {
              if (ok) setConfirm(null);
            })
          }
        />
      ) : null}

      {env.pickFolder && (env.canPickFolders?.() ?? true) && !confirm ? (
        <button type="button" className="qv-ws-link" disabled={busy} onClick={() => void pickToAdd()}>
          {t('roots.add')}
        </button>
      ) : null}

      {stale && multi ? (
        <p className="qv-muted">
          {t('roots.staleExecutor', { version: device?.version || '?', minVersion: REMOTE_FEATURES_MIN_VERSION })}
        </p>
      ) : null}

      {showApproval ? (
        <p className="qv-muted">
          {t(workspace.security ? 'roots.approvalCustom' : 'roots.approvalGlobal', {
            mode: APPROVAL_MODE_TEXTS[security.approvalMode].long(),
          })}
        </p>
      ) : null}
    </div>
  );
}
