/** The page's one share dialog: shown while the share store holds a loader, fresh for each opening. */
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { shareStore } from '../../core/share/shareStore';
import { defaultShareDialogDeps, ShareDialog } from '../../view/share/ShareDialog';

export function ShareDialogHost() {
  const state = useSyncExternalStore(shareStore.subscribe, shareStore.getState, shareStore.getState);
  const navigate = useNavigate();
  const close = useCallback(() => shareStore.getState().close(), []);
  const deps = useMemo(
    () =>
      defaultShareDialogDeps((to, search) => {
        void navigate({ to, ...(search ? { search } : {}) } as Parameters<typeof navigate>[0]);
      }),
    [navigate],
  );
  if (!state.loader) return null;
  return <ShareDialog key={state.openKey} loader={state.loader} deps={deps} onClose={close} />;
}
