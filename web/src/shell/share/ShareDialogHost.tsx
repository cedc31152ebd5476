/** The page's one share dialog: shown while the share store holds a loader, fresh for each opening. */
import { lazy, useCallback, useMemo, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { shareStore, type ShareLoader } from '../../core/share/shareStore';
import type { ShareDialogDeps } from '../../view/share/ShareDialog';
import { useServices } from '../../view/services/ServicesProvider';
import { useShellServices } from '../useShellServices';

interface LoadedDialogProps {
  loader: ShareLoader;
  navigate: ShareDialogDeps['navigate'];
  onClose: () => void;
}

// The dialog and its poster renderer load on the first share; the host mounts at start-up.
const LoadedDialog = lazy(() =>
  import('../../view/share/ShareDialog').then(({ defaultShareDialogDeps, ShareDialog }) => ({
    default: function ShareDialogWithDeps({ loader, navigate, onClose }: LoadedDialogProps) {
      const { api } = useServices();
      const { account } = useShellServices();
      const deps = useMemo(() => defaultShareDialogDeps(navigate, api, account), [navigate, api, account]);
      return <ShareDialog loader={loader} deps={deps} onClose={onClose} />;
    },
  })),
);

export function ShareDialogHost() {
  const state = useSyncExternalStore(shareStore.subscribe, shareStore.getState, shareStore.getState);
  const navigate = useNavigate();
  const close = useCallback(() => shareStore.getState().close(), []);
  const go = useCallback<ShareDialogDeps['navigate']>(
    (to, search) => {
      void navigate({ to, ...(search ? { search } : {}) } as Parameters<typeof navigate>[0]);
    },
    [navigate],
  );
  if (!state.loader) return null;
  return <LoadedDialog key={state.openKey} loader={state.loader} navigate={go} onClose={close} />;
}
