/** The panel's "New workspace" flow: pick a directory, create the workspace, say where new conversations go. */
import { useCallback, useRef, useState } from 'react';
import { t } from '../../core/i18n/i18n';
import { getCapabilities } from '../../core/host/nativeHost';
import { showToast } from '../../core/toast';
import { canPickWorkspace } from '../scaffold/canPickWorkspace';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { useShellServices } from '../useShellServices';
import { workspaceDisplayName } from './listModel';

export interface NewWorkspaceFlow {
  /** The platform can pick a directory for a workspace. */
  canCreate: boolean;
  picking: boolean;
  create: () => Promise<void>;
}

export function useNewWorkspace(): NewWorkspaceFlow {
  const computer = useActiveComputer();
  const { workspacePicker } = useServices();
  const workspaces = useShellServices().workspaces;
  const [picking, setPicking] = useState(false);
  // A second click while the picker is open must not open another one.
  const running = useRef(false);
  const create = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setPicking(true);
    try {
      const created = await workspacePicker.pickAndCreateWorkspace('');
      if (created) {
        await workspaces.load().catch(() => undefined);
        showToast('ok', t('shell:chip.switched', { name: workspaceDisplayName(created) }), {
          description: created.roots[0]?.path ?? '',
        });
      }
    } catch (error) {
      showToast('danger', error instanceof Error && error.message ? error.message : t('shell:chip.createFailed'));
    } finally {
      running.current = false;
      setPicking(false);
    }
  }, [workspacePicker, workspaces]);
  // A controlled computer's folder is picked by browsing it through the remote folder picker.
  return { canCreate: canPickWorkspace(getCapabilities(), computer), picking, create };
}
