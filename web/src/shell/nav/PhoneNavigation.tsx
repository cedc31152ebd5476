/** Phone navigation: route motion, the push and stack stages, edge-swipe back and the page header. */
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useRouter, useRouterState } from '@tanstack/react-router';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { installEdgeSwipe } from './edgeSwipe';
import {
  motionDirection,
  openPhoneDrawer,
  routeKeyOf,
  routeMotion,
  type RouteKey,
  type RouteMotion,
} from './routeMotion';
import './phoneNavigation.css';

interface RouteMotionValue {
  routeKey: RouteKey;
  motion: RouteMotion;
}

const RouteMotionContext = createContext<RouteMotionValue>({ routeKey: routeKeyOf('/chat'), motion: 'none' });

export function usePhoneRouteMotion(): RouteMotionValue {
  return useContext(RouteMotionContext);
}

/** Provides the route key and motion of the current path and runs the edge-swipe gesture. */
export function PhoneRouteMotionProvider({ children, path: fixedPath }: { children: ReactNode; path?: string }) {
  const router = useRouter();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  const routerPath = useRouterState({ select: (s) => s.location.pathname });
  const path = fixedPath ?? routerPath;
  const key = routeKeyOf(path);
  const [value, setValue] = useState<RouteMotionValue>({ routeKey: key, motion: 'none' });
  let current = value;
  if (value.routeKey.key !== key.key) {
    current = { routeKey: key, motion: routeMotion(value.routeKey, key) };
    setValue(current);
  }

  const facts = useRef({ formFactor, path: routerPath });
  facts.current = { formFactor, path: routerPath };
  useEffect(
    () =>
      installEdgeSwipe(window, {
        enabled: () =>
          facts.current.formFactor === 'phone' && document.documentElement.getAttribute('data-layout') === 'codex',
        path: () => facts.current.path,
        openDrawer: openPhoneDrawer,
        canGoBack: () => router.history.canGoBack(),
        back: () => router.history.back(),
        home: () => void navigate({ to: '/chat', replace: true }),
      }),
    [router, navigate],
  );
  return <RouteMotionContext.Provider value={current}>{children}</RouteMotionContext.Provider>;
}

export const PUSH_EXIT_MS = 600;

/** A visual copy of a page: ids and test ids go, so nothing finds the copy instead of the live page. */
function inertCopy(page: HTMLElement): Node {
  const copy = page.cloneNode(true) as HTMLElement;
  copy.removeAttribute('data-codex-m-push');
  for (const el of [copy, ...copy.querySelectorAll<HTMLElement>('[id], [data-testid]')]) {
    el.removeAttribute('id');
    el.removeAttribute('data-testid');
  }
  return copy;
}

/**
 * On a route change the previous page stays above the new one as an inert exit layer until its
 * animation ends. The layer is a copy of the page as it was drawn: the routed content itself
 * already shows the next route.
 */
export function PushStage({
  routeKey,
  motion,
  className,
  children,
}: {
  routeKey: string;
  motion: RouteMotion;
  className?: string;
  children: ReactNode;
}) {
  const currentLayer = useRef<HTMLDivElement>(null);
  const exitLayer = useRef<HTMLDivElement>(null);
  const snapshot = useRef<Node | null>(null);
  const [state, setState] = useState<{ key: string; direction?: 'forward' | 'back'; exitId: number }>({
    key: routeKey,
    exitId: 0,
  });
  let shown = state;
  if (state.key !== routeKey) {
    const direction = motion === 'none' || motion === 'fade' ? undefined : motionDirection(motion);
    // The old page is still on screen during this render; copy it before the commit replaces it.
    snapshot.current = direction && currentLayer.current ? inertCopy(currentLayer.current) : null;
    shown = { key: routeKey, exitId: state.exitId + 1, ...(direction ? { direction } : {}) };
    setState(shown);
  }
  const exiting = shown.direction !== undefined && snapshot.current !== null;

  useLayoutEffect(() => {
    const layer = exitLayer.current;
    if (!layer || !snapshot.current) return;
    layer.replaceChildren(snapshot.current);
  }, [shown.exitId]);

  const endExit = () => {
    snapshot.current = null;
    setState((s) => (s.direction ? { key: s.key, exitId: s.exitId } : s));
  };
  useEffect(() => {
    if (!exiting) return;
    const timer = setTimeout(endExit, PUSH_EXIT_MS);
    return () => clearTimeout(timer);
  }, [exiting, shown.exitId]);

  return (
    <div className={`qv-push-stage relative min-h-0 flex-1 overflow-hidden ${className ?? ''}`} data-route={routeKey}>
      <div
        key={routeKey}
        ref={currentLayer}
        className="qv-push-layer absolute inset-0 flex min-h-0 flex-col"
        data-codex-m-push={exiting ? `enter-${shown.direction}` : undefined}
      >
        {children}
      </div>
      {exiting && (
        <div
          key={`exit-${shown.exitId}`}
          ref={exitLayer}
          className="qv-push-layer pointer-events-none absolute inset-0 flex min-h-0 flex-col"
          data-codex-m-push={`exit-${shown.direction}`}
          data-testid="push-exit-layer"
          aria-hidden
          inert
          onAnimationEnd={(event) => {
            if (event.target === event.currentTarget) endExit();
          }}
        />
      )}
    </div>
  );
}

export function PhoneRouteStage({
  children,
  className,
  variant = 'default',
  routeKey,
}: {
  children: ReactNode;
  className?: string;
  variant?: 'default' | 'push';
  routeKey?: string;
}) {
  const { routeKey: key, motion } = usePhoneRouteMotion();
  const stageKey = routeKey ?? key.key;
  if (variant === 'push')
    return (
      <PushStage routeKey={stageKey} motion={motion} {...(className ? { className } : {})}>
        {children}
      </PushStage>
    );
  return (
    <div
      className={`flex min-h-0 flex-1 flex-col ${className ?? ''}`}
      data-mobile-route={stageKey}
      data-mobile-route-motion={motion}
    >
      {children}
    </div>
  );
}

export function PageActionMenu({ menu, label }: { menu: MenuEntry[]; label: string }) {
  return (
    <Menu
      label={label}
      testId="page-action-menu"
      align="end"
      className="qv-round-menu"
      trigger={<span aria-hidden>⋯</span>}
      entries={menu}
    />
  );
}

export function PhonePageHeader({
  title,
  variant = 'detail',
  menu,
  action,
  description,
  onBack,
  showBack = true,
}: {
  title: ReactNode;
  variant?: 'detail' | 'directory';
  menu?: MenuEntry[];
  action?: ReactNode;
  description?: ReactNode;
  onBack?: () => void;
  showBack?: boolean;
}) {
  const { t } = useT();
  const navigate = useNavigate();
  const back = showBack ? (
    <button
      type="button"
      className="qv-icon-btn"
      aria-label={t('phone:back')}
      title={t('phone:back')}
      data-testid="phone-page-back"
      onClick={() => (onBack ? onBack() : void navigate({ to: '/chat' }))}
    >
      ‹
    </button>
  ) : null;
  if (variant === 'directory')
    return (
      <header className="qv-phone-header flex flex-col gap-1 px-3 pt-2 pb-3" data-variant="directory">
        <div className="flex items-center gap-2">
          {back}
          <span className="flex-1" />
          {menu && <PageActionMenu menu={menu} label={t('phone:chatOptions')} />}
        </div>
        <h1 className="text-2xl font-semibold">{title}</h1>
        {description && <p className="text-sm text-[var(--qv-muted)]">{description}</p>}
      </header>
    );
  return (
    <header className="qv-phone-header flex items-center gap-2 px-2 py-2" data-variant="detail">
      {back}
      <h1
        className="min-w-0 flex-1 truncate text-base font-semibold"
        title={typeof title === 'string' ? title : undefined}
      >
        {title}
      </h1>
      {action}
    </header>
  );
}
