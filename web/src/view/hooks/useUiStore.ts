/** The page's settings store as a React hook: `useUiStore(selector)`, with the store's own methods on it. */
import { useStore, type StoreApi, type UseBoundStore } from 'zustand';
import { uiStore, type UiState } from '../../core/settings/uiStore';

function useUiState<T>(selector: (state: UiState) => T = (state) => state as T): T {
  return useStore(uiStore, selector);
}

export const useUiStore = Object.assign(useUiState, uiStore) as UseBoundStore<StoreApi<UiState>>;
