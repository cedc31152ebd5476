import { createRoute, RouterProvider } from '@tanstack/react-router';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { CrashRecovery, type CrashEnvironment } from '../../core/crash';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { crashSceneText } from '../feedback/crashScene';
import { closeFeedback } from '../feedback/opener';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import { getRouter, registerRoutes, rootRoute } from '../router';

const NOW = Date.now();

function env(records: unknown[], blackbox?: unknown): CrashEnvironment {
  const store = new Map<string, string>();
  const storage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  };
  return {
    now: () => NOW,
    pageStartedAt: NOW,
    userAgent: 'X11; Linux',
    touchPoints: 0,
    settings: () => storage,
    browser: () => storage,
    nativeTake: async () => ({ records, blackbox: blackbox ? JSON.stringify(blackbox) : null }),
    telemetry: () => undefined,
    setTimer: (cb, ms) => setTimeout(cb, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

registerRoutes(
  createRoute({ getParentRoute: () => rootRoute, path: '/', component: () => <p>home page</p> }),
  createRoute({ getParentRoute: () => rootRoute, path: '/chat/$id', component: () => <p>chat page</p> }),
);

let recovery: CrashRecovery;
beforeEach(() => {
  recovery = new CrashRecovery(localStorage);
  dismissAllToasts();
});

/** The page's root layout over services whose crash recovery is this test's. */
function renderRoot(router: ReturnType<typeof getRouter>) {
  render(
    <ServicesProvider services={viewServicesOver(undefined, { crashRecovery: recovery })}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
}

test('a crash shows the crash page in place of the screen; leaving it returns to the chat', async () => {
  await recovery.decide(
    env([{ atMs: NOW - 1000, webview: 'main', kind: 'render_exited', detail: 'reason=crashed exit=0x00000000' }], {
      v: 1,
      at: NOW - 2000,
      route: '/chat/42',
    }),
  );
  const router = getRouter();
  await router.navigate({ to: '/' });
  renderRoot(router);
  const page = await screen.findByTestId('webview-crash');
  expect(page.dataset.kind).toBe('render_exited');
  // Assistive technology announces the alert by its title and its kind.
  expect(screen.getByRole('alert', { name: 'The interface stopped unexpectedly' })).toBe(page);
  expect(page.getAttribute('aria-describedby')).toBe(screen.getByTestId('webview-crash-kind').id);
  expect(screen.getByTestId('webview-crash-kind').textContent).toBe('render_exited · reason=crashed exit=0x00000000');
  expect(screen.queryByText('home page')).toBeNull();
  await act(async () => fireEvent.click(screen.getByTestId('webview-crash-back')));
  expect(await screen.findByText('chat page')).toBeTruthy();
  expect(router.state.location.pathname).toBe('/chat/42');
  expect(screen.queryByTestId('webview-crash')).toBeNull();
});

test('an outside end of a busy page goes home with the recovery toast', async () => {
  const decision = await recovery.decide(
    env([{ atMs: NOW - 1000, webview: 'main', kind: 'render_exited', detail: 'exit=0xffffffff' }], {
      v: 1,
      at: NOW - 1500,
      busy: ['s1'],
    }),
  );
  expect(decision.show).toBe('home');
  const router = getRouter();
  renderRoot(router);
  await act(async () => {
    await router.navigate({ to: '/' });
  });
  expect(await screen.findByText('home page')).toBeTruthy();
  expect(currentToasts()).toEqual([
    expect.objectContaining({
      tone: 'warn',
      key: 'webview-crash',
      title: "Another program ended the UI process, so you're back on the home page",
      description:
        'The task running on this device was interrupted. Open that conversation and press Continue to pick it up.',
    }),
  ]);
});

describe('diagnostics and feedback on the crash page', () => {
  async function crashPage() {
    await recovery.decide(
      env([{ atMs: NOW - 1000, webview: 'main', kind: 'render_killed', detail: 'model=T14 exit=9' }], {
        v: 1,
        at: NOW - 2000,
        startedAt: NOW - 120_000,
        route: '/chat/42',
        busy: [],
      }),
    );
    const router = getRouter();
    renderRoot(router);
    await act(async () => {
      await router.navigate({ to: '/' });
    });
    return screen.findByTestId('webview-crash');
  }
  afterEach(() => {
    closeFeedback();
    vi.restoreAllMocks();
  });

  test('the facts are listed and "Copy diagnostics" copies the scene text', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void written.push(text) },
    });
    await crashPage();
    const facts = screen.getByTestId('webview-crash-facts').textContent!;
    expect(facts).toContain('The system reclaimed the UI process (render_killed · exit=9)');
    expect(facts).toContain('T14');
    await act(async () => fireEvent.click(screen.getByTestId('webview-crash-copy')));
    expect(written).toHaveLength(1);
    expect(written[0]).toBe(crashSceneText(recovery.currentScene()!));
    expect(written[0]).toMatch(/^\[Crash scene\]\nTime: .* · UI had been up for 2 minutes\n/);
    expect(currentToasts().map((t) => t.title)).toContain('Copied');
  });

  test('"Report a problem" opens the dialog with this crash scene attached', async () => {
    await crashPage();
    await act(async () => fireEvent.click(screen.getByTestId('webview-crash-feedback')));
    const row = await screen.findByTestId('feedback-diag-crashScene', {}, { timeout: 15_000 });
    expect(row.textContent).toContain('[Crash scene]');
    expect(screen.getByRole('dialog', { name: 'Feedback' })).toBeTruthy();
  }, 20_000);
});
