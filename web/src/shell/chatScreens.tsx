/**
 * What start-up takes from the screens: the crash boundary, the tooltip layer, the quick prompt
 * snapshot and service list, and toasts.
 */
import type { ReactNode } from 'react';
import { Tooltip } from 'radix-ui';
import type { ApiClient } from '../model/service';
import { ErrorBoundary } from './crash/ErrorBoundary';
import { fetchQuickPrompts, loadQuickPromptsSnapshot, setQuickPromptsVersion } from './quickPrompts/quickPrompts';
import { showToast } from './ui/toast';

function TooltipLayer({ delayDuration, children }: { delayDuration: number; children: ReactNode }) {
  return <Tooltip.Provider delayDuration={delayDuration}>{children}</Tooltip.Provider>;
}

export const chatScreens = {
  ErrorBoundary,
  TooltipLayer,
  loadQuickPromptsSnapshot: (settings: Storage) => loadQuickPromptsSnapshot(settings),
  setQuickPromptsVersion,
  fetchQuickPrompts: (api: ApiClient, settings: Storage) => fetchQuickPrompts(() => api.quorvikPrompts(), settings),
  showToast,
};
