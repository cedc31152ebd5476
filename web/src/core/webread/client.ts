/** What the page readers use of the maker's service; the service client is passed in. */
export interface WebReadService {
  agentSearch(body: { query: string; engine: string }): Promise<unknown>;
  websearchFetch(body: { query: string; queries: string[] }): Promise<unknown>;
  readUrl(body: { url: string }): Promise<unknown>;
}

export type Loose = Record<string, unknown>;

export function asObject(value: unknown): Loose {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Loose) : {};
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
