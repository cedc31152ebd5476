import { useEffect, useState, type ComponentType } from 'react';
import { onDemand } from '../core/onDemand';
import { useT } from './ui/useT';

type Loaded<P> = { page: ComponentType<P> } | { error: unknown } | null;

/**
 * A route page loaded on first open. `Frame` stands in while the code loads (the page's own
 * empty frame, so nothing jumps); a failed load shows what failed with a Retry, and opening the
 * page again loads again.
 */
export function lazyPage<P extends object>(
  load: () => Promise<ComponentType<P>>,
  Frame: ComponentType,
): ComponentType<P> {
  const loadPage = onDemand(load);
  let page: ComponentType<P> | null = null;
  function LazyPage(props: P) {
    const [loaded, setLoaded] = useState<Loaded<P>>(() => (page ? { page } : null));
    useEffect(() => {
      if (loaded) return;
      let live = true;
      loadPage().then(
        (component) => {
          page = component;
          if (live) setLoaded({ page: component });
        },
        (error: unknown) => {
          if (live) setLoaded({ error });
        },
      );
      return () => {
        live = false;
      };
    }, [loaded]);
    if (!loaded) return <Frame />;
    if ('error' in loaded) return <PageLoadFailed error={loaded.error} onRetry={() => setLoaded(null)} />;
    const Page = loaded.page;
    return <Page {...props} />;
  }
  return LazyPage;
}

function PageLoadFailed({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const { t } = useT();
  return (
    <main className="mx-auto flex max-w-3xl flex-col gap-4 p-6" data-testid="page-load-failed">
      <h1 className="text-xl font-semibold">{t('shell:crash.pageLoadFailed')}</h1>
      <p className="text-sm text-[var(--qv-muted)]" role="alert">
        {error instanceof Error ? error.message : String(error)}
      </p>
      <button type="button" className="qv-btn qv-btn-brand w-fit" data-testid="page-load-retry" onClick={onRetry}>
        {t('shell:crash.retry')}
      </button>
    </main>
  );
}
