/** Hooks over the conversation index and the chat store that the session list and header share. */
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { localConversations } from '../../core/conversations/localConversations';
import type { ConversationRow } from '../../core/conversations/types';
import { useShellServices } from '../services';

const subscribe = (listener: () => void) => localConversations.subscribe(listener);
const EMPTY: ConversationRow[] = [];
let initStarted = false;

function startInit(): void {
  if (initStarted) return;
  initStarted = true;
  localConversations.init().catch(() => undefined);
}

export function useConversationIndex(): readonly ConversationRow[] {
  useEffect(startInit, []);
  return useSyncExternalStore(
    subscribe,
    () => localConversations.snapshot() ?? EMPTY,
    () => EMPTY,
  );
}

export function useIndexLoadError(): string | null {
  return useSyncExternalStore(
    subscribe,
    () => localConversations.loadError(),
    () => null,
  );
}

export function useIndexPending(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => localConversations.indexPending(),
    () => false,
  );
}

export function useIndexReady(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => localConversations.indexReady(),
    () => true,
  );
}

export function useConversationTags() {
  return useSyncExternalStore(
    subscribe,
    () => localConversations.tagsSnapshot(),
    () => [],
  );
}

/** Search results for a query; an answer that arrives after the query changed is dropped. */
export function useConversationSearch(query: string): { results: readonly ConversationRow[]; loading: boolean } {
  const index = useConversationIndex();
  const trimmed = query.trim();
  const [state, setState] = useState<{ results: readonly ConversationRow[]; loading: boolean }>({
    results: [],
    loading: false,
  });
  const signature = index.map((r) => `${r.id}:${r.updatedAt}`).join('|');
  const latest = useRef(0);
  useEffect(() => {
    if (!trimmed) return;
    const ticket = ++latest.current;
    setState((previous) => ({ results: previous.results, loading: true }));
    localConversations
      .search(trimmed)
      .then((results) => {
        if (ticket === latest.current) setState({ results, loading: false });
      })
      .catch(() => {
        if (ticket === latest.current) setState({ results: [], loading: false });
      });
  }, [trimmed, signature]);
  useEffect(
    () => () => {
      latest.current += 1;
    },
    [],
  );
  return trimmed ? state : { results: index, loading: false };
}

export function useBusyMap(): Readonly<Record<string, boolean | undefined>> {
  const { chat } = useShellServices();
  return useSyncExternalStore(chat.store.subscribe, () => chat.store.getState().busy);
}

export function _resetConversationHooksForTest(): void {
  initStarted = false;
}
