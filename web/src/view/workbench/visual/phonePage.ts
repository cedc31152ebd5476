/**
 * A workbench panel shown as a phone page: its open state is the route's "panel" search
 * parameter. Requests to open it (the panel's settings flag, set by menus and open requests)
 * become a pushed history entry, and the Android back button closes it.
 */
import { useEffect } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useAndroidBack } from '../../ui/androidBackStack';
import { usePhonePanelRoute, withoutPhonePanel, type PhonePanel } from '../sidePane/phonePanelRoute';

export interface PhonePage {
  open: boolean;
  openPage(): void;
  /** Back to the conversation (history back when this page pushed its entry). */
  close(): void;
  /** Drops the page from the route in place, for a navigation that follows at once. */
  leave(): void;
}

export function usePhonePage(panel: PhonePanel, phone: boolean, flag: { open: boolean; clear(): void }): PhonePage {
  const route = usePhonePanelRoute(panel);
  const navigate = useNavigate();
  const { open: flagOpen, clear } = flag;
  const openPage = route.openPage;
  useEffect(() => {
    if (!phone || !flagOpen) return;
    clear();
    openPage();
  }, [phone, flagOpen, clear, openPage]);
  useAndroidBack(phone && route.open, route.close);
  return {
    open: phone && route.open,
    openPage: route.openPage,
    close: route.close,
    leave: () =>
      void navigate({
        to: '.',
        search: (prev: Record<string, unknown>) => withoutPhonePanel(prev),
        replace: true,
      } as never),
  };
}
