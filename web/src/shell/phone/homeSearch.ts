/** The phone home's search state, shared by the dock, the list and the devices sheet. */

export interface HomeSearchState {
  query: string;
  deviceSheet: boolean;
}

let state: HomeSearchState = { query: '', deviceSheet: false };
const listeners = new Set<() => void>();

export function homeSearchState(): HomeSearchState {
  return state;
}

export function subscribeHomeSearch(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function updateHomeSearch(partial: Partial<HomeSearchState>): void {
  const next = { ...state, ...partial };
  if (next.query === state.query && next.deviceSheet === state.deviceSheet) return;
  state = next;
  for (const listener of [...listeners]) listener();
}
