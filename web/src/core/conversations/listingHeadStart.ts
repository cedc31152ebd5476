/**
 * The conversation database opened, and the newest rows of the listing asked for, from the
 * page's first module, while the rest of the page still loads: the session list's first rows
 * then wait for the page's render only, not for the database's round trips after it. The
 * store takes what was started here on its first opening (`takeListingHeadStart`) and asks the
 * usual way for whatever failed.
 *
 * Imports nothing that creates a store: the entry loads it before the settings storage exists.
 */
import { hasNativeHost } from '../host/nativeHost';
import { SqliteConversationRepository } from './sqliteRepository';
import type { ConversationPage, ConversationRepository } from './types';

/**
 * The first listing of a large store shows this many of the newest rows before the rest: the
 * list's first screen does not wait for every row to be read, sent and sorted.
 */
export const FIRST_PAGE_ROWS = 60;

export interface ListingHeadStart {
  repository: ConversationRepository;
  /** The repository's `init`. */
  opened: Promise<void>;
  /** Runs left "running" by the last session, marked interrupted once opened. */
  recovered: Promise<string[]>;
  /** The newest `FIRST_PAGE_ROWS` rows, asked once the runs above were marked. */
  firstPage: Promise<ConversationPage>;
}

/** Starts opening `repository` and asking for its first page; every step after the one before. */
export function beginListing(repository: ConversationRepository, now: number): ListingHeadStart {
  const opened = repository.init();
  const recovered = opened.then(() => repository.markRunningInterrupted(now));
  const firstPage = recovered.then(() => repository.listConversationsPage({ limit: FIRST_PAGE_ROWS }));
  // Whoever takes them reads the failures; until then they are not unhandled.
  for (const step of [opened, recovered, firstPage]) step.catch(() => undefined);
  return { repository, opened, recovered, firstPage };
}

let started: ListingHeadStart | null = null;

/** In the app only (where the database is the host's); once. */
export function startListingHeadStart(): void {
  if (started || !hasNativeHost()) return;
  started = beginListing(new SqliteConversationRepository(), Date.now());
}

/** What was started, handed over once. */
export function takeListingHeadStart(): ListingHeadStart | null {
  const taken = started;
  started = null;
  return taken;
}
