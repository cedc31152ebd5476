import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode, useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../core/i18n/i18n';
import { getRouter, onRouterRebuilt, queryClient } from './router';

export interface AppSlots {
  /** The page-level error boundary (owned by the chat screens work). */
  ErrorBoundary: ComponentType<{ name: string; variant: 'page' | 'region' | 'inline' | 'silent'; children: ReactNode }>;
  /** The UI kit's tooltip layer. */
  TooltipLayer: ComponentType<{ delayDuration: number; children: ReactNode }>;
}

function RouterHost() {
  const [router, setRouter] = useState(getRouter);
  useEffect(() => onRouterRebuilt(setRouter), []);
  return <RouterProvider router={router} />;
}

export function App({ slots }: { slots: AppSlots }) {
  const { ErrorBoundary, TooltipLayer } = slots;
  return (
    <StrictMode>
      <ErrorBoundary name="root" variant="page">
        <I18nextProvider i18n={i18n}>
          <QueryClientProvider client={queryClient}>
            <TooltipLayer delayDuration={400}>
              <RouterHost />
            </TooltipLayer>
          </QueryClientProvider>
        </I18nextProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
