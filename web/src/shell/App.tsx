import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode, useEffect, useMemo, useState, type ComponentType, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../core/i18n/i18n';
import { getRouter, onRouterRebuilt, queryClient } from './router';
import { useShellServices } from './useShellServices';

export interface AppSlots {
  /** The page-level error boundary (owned by the chat screens work). */
  ErrorBoundary: ComponentType<{ name: string; variant: 'page' | 'region' | 'inline' | 'silent'; children: ReactNode }>;
  /** The UI kit's tooltip layer. */
  TooltipLayer: ComponentType<{ delayDuration: number; children: ReactNode }>;
}

function RouterHost() {
  const [router, setRouter] = useState(getRouter);
  useEffect(() => onRouterRebuilt(setRouter), []);
  // The routes' guards read the shell's services from the router's context.
  const shell = useShellServices();
  const context = useMemo(() => ({ shell }), [shell]);
  return <RouterProvider router={router} context={context} />;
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
