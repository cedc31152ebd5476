/** Whether Settings wants a look: an application update is available or ready, or feedback replies are unread. */
import { useCallback, useSyncExternalStore } from 'react';
import { hasPendingUpdate, updateStore } from '../../core/update/updateStore';
import { useServices } from '../../view/services/ServicesProvider';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useFeedbackUnread } from './feedbackUnread';

const pendingUpdate = () => hasPendingUpdate(updateStore.getState().stage);

export function useSettingsAttention(): boolean {
  const { account } = useShellServices();
  const { api } = useServices();
  const readFeedbackUnread = useCallback(() => api.feedbackUnread(), [api]);
  const user = useServiceValue(account.subscribe, account.user);
  const update = useSyncExternalStore(updateStore.subscribe, pendingUpdate, pendingUpdate);
  const unread = useFeedbackUnread(
    user ? String(user.uid ?? user.email ?? '') || undefined : undefined,
    readFeedbackUnread,
  );
  return update || unread > 0;
}
