/**
 * The screens' routes: "/" and "/chat" (new conversation), "/chat/$sessionId", "/login",
 * "/qr-auth", "/share/$id" and "/settings". Signed-out users are sent to "/login".
 */
import { useEffect, useSyncExternalStore } from 'react';
import { createRoute, Outlet, redirect, useNavigate, useParams, useSearch } from '@tanstack/react-router';
import { useFormFactor } from '../view/hooks/useFormFactor';
import { useUiStore } from '../view/hooks/useUiStore';
import { ChatPage } from './chat/ChatPage';
import { OPEN_WAIT_MS, openConversation } from './chat/openConversation';
import { ErrorBoundary } from './crash/ErrorBoundary';
import { CodexShell } from './layout/CodexShell';
import { chooseLayoutVariant } from './layout/layoutVariants';
import { WorkbenchShell } from './layout/WorkbenchShell';
import { CodexPhoneShell } from './phone/CodexPhoneShell';
import { registerRoutes, rootRoute } from './router';
import { type AccountServices, type AuthStatus } from './services';
import { shellServicesOf, useShellServices } from './useShellServices';
import { lazyPage } from './lazyPage';
import { LoginPage } from './signin/LoginPage';
import { markWorkbenchShown } from './workbenchShown';
import './migration/register';
import './tray/register';
import './remote/register';
import './account/register';
import './browser/register';
import './settings/lspSettings';

/** The account's status once start-up has decided it (a restored session, or none). */
function settledStatus(account: AccountServices): Promise<AuthStatus> {
  return new Promise((resolve) => {
    let off = () => {};
    const check = () => {
      const status = account.status();
      if (status === 'booting') return;
      off();
      resolve(status);
    };
    off = account.subscribe(check);
    check();
  });
}

/**
 * The chat and the pages are for signed-in users; "/login" for the others. While start-up is
 * still restoring the session the guard waits, so a signed-out user never sees the chat first.
 */
export async function requireSignedIn({ context }: { context: object }): Promise<void> {
  const { account } = shellServicesOf(context);
  const status = account.status() === 'booting' ? await settledStatus(account) : account.status();
  if (status === 'anonymous') throw redirect({ to: '/login', replace: true });
}

export function redirectWhenSignedIn({ context }: { context: object }): void {
  if (shellServicesOf(context).account.status() === 'authenticated') throw redirect({ to: '/', replace: true });
}

/** The shell around every signed-in page; it stays mounted while the pages inside it change. */
function WorkbenchLayout() {
  const navigate = useNavigate();
  const { account } = useShellServices();
  const status = useSyncExternalStore(account.subscribe, account.status, account.status);
  // The guard runs on navigation; a session that ends later (sign-out, a failed restore) leaves too.
  useEffect(() => {
    if (status === 'anonymous') void navigate({ to: '/login', replace: true });
  }, [status, navigate]);
  useEffect(() => {
    if (status === 'authenticated') markWorkbenchShown();
  }, [status]);
  const formFactor = useFormFactor();
  const visualTheme = useUiStore((s) => s.visualTheme);
  const { variant, codexPhone } = chooseLayoutVariant(visualTheme, formFactor);
  return (
    <div className="h-full" data-layout-variant={variant.id}>
      {codexPhone ? (
        <CodexPhoneShell>
          <Outlet />
        </CodexPhoneShell>
      ) : variant.id === 'codex' ? (
        <CodexShell>
          <Outlet />
        </CodexShell>
      ) : (
        <WorkbenchShell>
          <Outlet />
        </WorkbenchShell>
      )}
    </div>
  );
}

function ChatHome() {
  return <ChatPage sessionId={undefined} />;
}

function ChatSession() {
  const { sessionId } = useParams({ strict: false }) as { sessionId?: string };
  const id = sessionId && sessionId !== 'new' ? sessionId : undefined;
  return <ChatPage key={id ?? 'new'} sessionId={id} />;
}

// Not shown at start-up: its code (every section and its stores' views) loads on first open.
const SettingsPage = lazyPage(
  () => import('./settings/SettingsPage').then((m) => m.SettingsPage),
  () => <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" aria-busy="true" />,
);

function Settings() {
  const search = useSearch({ strict: false }) as { tab?: unknown };
  return (
    <ErrorBoundary name="settings" variant="region">
      <SettingsPage tab={search.tab} />
    </ErrorBoundary>
  );
}

function QrAuth() {
  const { components } = useShellServices();
  const Page = components.QrApprovePage;
  return <Page />;
}

function Share() {
  const { id } = useParams({ strict: false }) as { id?: string };
  const { components } = useShellServices();
  const Page = components.SharedItemPage;
  return id ? <Page id={id} /> : null;
}

/** Signed-in pages that want the sidebar and title bar use this route as their parent. */
export const workbenchRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: 'workbench',
  beforeLoad: requireSignedIn,
  component: WorkbenchLayout,
});

export const shellRoutes = {
  home: createRoute({ getParentRoute: () => workbenchRoute, path: '/', component: ChatHome }),
  chat: createRoute({ getParentRoute: () => workbenchRoute, path: '/chat', component: ChatHome }),
  session: createRoute({
    getParentRoute: () => workbenchRoute,
    path: '/chat/$sessionId',
    // The newest messages are read before the page renders (see openConversation).
    beforeLoad: ({ params, context }) =>
      openConversation(shellServicesOf(context).chat.store, params.sessionId, OPEN_WAIT_MS),
    component: ChatSession,
  }),
  settings: createRoute({
    getParentRoute: () => workbenchRoute,
    path: '/settings',
    validateSearch: (search: Record<string, unknown>): { tab?: string } =>
      typeof search.tab === 'string' ? { tab: search.tab } : {},
    component: Settings,
  }),
  login: createRoute({
    getParentRoute: () => rootRoute,
    path: '/login',
    beforeLoad: redirectWhenSignedIn,
    component: LoginPage,
  }),
  qrAuth: createRoute({
    getParentRoute: () => rootRoute,
    path: '/qr-auth',
    validateSearch: (search: Record<string, unknown>): { c?: string; from?: string } => ({
      ...(typeof search.c === 'string' ? { c: search.c } : {}),
      ...(typeof search.from === 'string' ? { from: search.from } : {}),
    }),
    component: QrAuth,
  }),
  share: createRoute({ getParentRoute: () => rootRoute, path: '/share/$id', component: Share }),
};

export function registerShellRoutes(): void {
  registerRoutes(
    shellRoutes.home,
    shellRoutes.chat,
    shellRoutes.session,
    shellRoutes.settings,
    shellRoutes.login,
    shellRoutes.qrAuth,
    shellRoutes.share,
  );
}
