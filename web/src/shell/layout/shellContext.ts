import { createContext, useContext } from 'react';

export interface ShellLayoutContext {
  sidebarHidden: boolean;
  toggleSidebar: () => void;
}

export const ShellLayout = createContext<ShellLayoutContext>({ sidebarHidden: true, toggleSidebar: () => undefined });

export function useShellLayout(): ShellLayoutContext {
  return useContext(ShellLayout);
}
