/** Whether the import wizard is open and for which source; the prompt and the settings open it. */
import type { MigrationSourceKind } from './types';

export interface ImportWizardState {
  open: boolean;
  origin?: MigrationSourceKind;
}

function createImportWizardStore() {
  let state: ImportWizardState = { open: false };
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of listeners) listener();
  };
  return {
    snapshot: (): ImportWizardState => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    open(origin?: MigrationSourceKind): void {
      state = { open: true, ...(origin ? { origin } : {}) };
      notify();
    },
    close(): void {
      if (!state.open) return;
      state = { open: false };
      notify();
    },
  };
}

export const importWizardStore = createImportWizardStore();
