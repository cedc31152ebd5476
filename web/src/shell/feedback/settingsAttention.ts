/** Whether Settings wants a look: an application update is available or ready, or feedback replies are unread. */
import { useSyncExternalStore } from 'react';
import { hasPendingUpdate, updateStore } from '../../core/update/updateStore';
import { getApiClient } from '../../model/service/client';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useFeedbackUnread } from './feedbackUnread';

const pendingUpdate = () => hasPendingUpdate(updateStore.getState().stage);
const readFeedbackUnread = () => getApiClient().feedbackUnread();

export function useSettingsAttention(): boolean {
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const update = useSyncExternalStore(updateStore.subscribe, pendingUpdate, pendingUpdate);
  const unread = useFeedbackUnread(
    user ? String(user.uid ?? user.email ?? '') || undefined : undefined,
    readFeedbackUnread,
  );
  return update || unread > 0;
}
