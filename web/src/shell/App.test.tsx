import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { createRoute } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { App } from './App';
import { getRouter, registerRoutes, rootRoute } from './router';
import { shellServicesOver, WithShellServices } from './testing/shellServices';

function Probe() {
  const { t } = useTranslation();
  return <p id="probe">{t('errors:native.TIMEOUT')}</p>;
}

describe('root component', () => {
  test('renders the registered route inside the slots with translations available', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    window.scrollTo = (() => undefined) as typeof window.scrollTo;
    registerRoutes(createRoute({ getParentRoute: () => rootRoute, path: '/', component: Probe }));
    const host = document.createElement('div');
    document.body.appendChild(host);
    const seen: string[] = [];
    const root = createRoot(host);
    await act(async () => {
      root.render(
        <WithShellServices services={shellServicesOver()}>
          <App
            slots={{
              ErrorBoundary: ({ name, variant, children }) => {
                seen.push(`${name}/${variant}`);
                return <>{children}</>;
              },
              TooltipLayer: ({ delayDuration, children }) => {
                seen.push(`tooltip ${delayDuration}`);
                return <>{children}</>;
              },
            }}
          />
        </WithShellServices>,
      );
      await getRouter().load();
    });
    await vi.waitFor(() => expect(host.querySelector('#probe')?.textContent).toBe('Timed out'));
    expect(seen).toContain('root/page');
    expect(seen).toContain('tooltip 400');
    act(() => root.unmount());
  });
});
