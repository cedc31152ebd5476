/**
 * The transfers of remote mode: results fetched in chunks over the remote link, with their
 * progress, as a list that only changes when a transfer starts, advances or ends.
 */
import { transferProgress, type TransferEntry, type TransferProgress } from '../relay/chunks';

export type RemoteTransfer = TransferEntry;

export interface RemoteTransferStore {
  /** The running transfers; the same array until one of them changes. */
  snapshot(): readonly RemoteTransfer[];
  subscribe(listener: () => void): () => void;
}

const NONE: readonly RemoteTransfer[] = [];

export function createRemoteTransferStore(progress: TransferProgress): RemoteTransferStore {
  let list: readonly RemoteTransfer[] = progress.entries();
  if (list.length === 0) list = NONE;
  const listeners = new Set<() => void>();
  progress.subscribe((entries) => {
    list = entries.length === 0 ? NONE : entries;
    for (const listener of [...listeners]) listener();
  });
  return {
    snapshot: () => list,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The first running transfer whose key starts with `prefix`. */
export function firstTransfer(list: readonly RemoteTransfer[], prefix: string): RemoteTransfer | undefined {
  return list.find((entry) => entry.key.startsWith(prefix));
}

/** Received and total characters over all running transfers. */
export function transferTotals(list: readonly RemoteTransfer[]): { received: number; total: number } {
  let received = 0;
  let total = 0;
  for (const entry of list) {
    received += entry.received;
    total += entry.total;
  }
  return { received, total };
}

/** The page's one store over the remote link's transfers. */
export const remoteTransfers: RemoteTransferStore = createRemoteTransferStore(transferProgress);
