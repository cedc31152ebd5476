/** Hooks over the conversation index and the chat store that the session list and header share. */
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { localConversations } from '../../core/conversations/localConversations';
import { queryKeywords } from '../../core/conversations/rules';
import type { ConversationRow } from '../../core/conversations/types';
import { pageMark } from '../../core/page/pageMark';
import { useShellServices } from '../useShellServices';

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

const NON_ASCII = /[\u0080-\uffff]/;

/** Lower-cases A to Z only, as the database's LIKE compares. */
const asciiLower = (text: string) =>
  NON_ASCII.test(text) ? text.replace(/[A-Z]/g, (c) => c.toLowerCase()) : text.toLowerCase();

/** Each index's titles, folded for matching once rather than on every keystroke. */
const foldedTitles = new WeakMap<readonly ConversationRow[], string[]>();

function titlesOf(index: readonly ConversationRow[]): string[] {
  let titles = foldedTitles.get(index);
  if (!titles) {
    titles = index.map((row) => asciiLower(row.title));
    foldedTitles.set(index, titles);
  }
  return titles;
}

/** Folds the index's titles ahead of the first keyword, for instance when the search field opens. */
export function prepareTitleMatches(index: readonly ConversationRow[]): void {
  titlesOf(index);
}

/**
 * The conversations whose titles hold every keyword: a part of what the database search
 * answers (a keyword matches the title or a message there), known without asking it.
 */
export function titleMatches(index: readonly ConversationRow[], query: string): ConversationRow[] {
  const keywords = queryKeywords(query).map(asciiLower);
  if (keywords.length === 0) return [...index];
  const titles = titlesOf(index);
  return index.filter((_, i) => keywords.every((k) => titles[i]!.includes(k)));
}

/** How long the typing pauses before the database is asked. */
export const SEARCH_PAUSE_MS = 120;

/**
 * Search results for a query; an answer that arrives after the query changed is dropped.
 * While the database is asked about a new query, the index rows whose titles match are shown.
 */
export function useConversationSearch(query: string): { results: readonly ConversationRow[]; loading: boolean } {
  const index = useConversationIndex();
  const trimmed = query.trim();
  // The search runs again when a conversation comes, goes or changes, not on every render.
  const signature = useMemo(() => index.map((r) => `${r.id}:${r.updatedAt}`).join('|'), [index]);
  const key = `${trimmed}\n${signature}`;
  const [state, setState] = useState<{ key: string; query: string; results: readonly ConversationRow[] }>({
    key: '',
    query: '',
    results: [],
  });
  const latest = useRef(0);
  useEffect(() => {
    if (!trimmed) return;
    const ticket = ++latest.current;
    const answer = (results: readonly ConversationRow[]) => {
      pageMark('search:answered');
      if (ticket === latest.current) setState({ key, query: trimmed, results });
    };
    // Asked once the typing pauses: every keystroke's title matches are already on screen, and
    // a query per keystroke would queue answers nobody waits for.
    const timer = setTimeout(() => {
      pageMark('search:asked');
      localConversations
        .search(trimmed)
        .then(answer)
        .catch(() => answer([]));
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [trimmed, key]);
  useEffect(
    () => () => {
      latest.current += 1;
    },
    [],
  );
  const interim = useMemo(() => (trimmed ? titleMatches(index, trimmed) : []), [index, trimmed]);
  if (!trimmed) return { results: index, loading: false };
  if (state.key === key) return { results: state.results, loading: false };
  return { results: state.query === trimmed ? state.results : interim, loading: true };
}

export function useBusyMap(): Readonly<Record<string, boolean | undefined>> {
  const { chat } = useShellServices();
  return useSyncExternalStore(chat.store.subscribe, () => chat.store.getState().busy);
}
