/**
 * The share dialog's switch: any screen asks for the dialog with a loader of what to share, and the
 * shell's one host renders it while a loader is set, keyed by `openKey` so that opening again starts
 * a fresh dialog even while one is shown.
 */
import { createStore } from 'zustand/vanilla';

export type ShareLoader = () => Promise<unknown>;

export interface ShareState {
  loader: ShareLoader | null;
  openKey: number;
  open(loader: ShareLoader): void;
  close(): void;
}

export const shareStore = createStore<ShareState>()((set) => ({
  loader: null,
  openKey: 0,
  open: (loader) => set((state) => ({ loader, openKey: state.openKey + 1 })),
  close: () => set({ loader: null }),
}));

/** What the pages call to share something. */
export function openShareDialog(loader: ShareLoader): void {
  shareStore.getState().open(loader);
}
