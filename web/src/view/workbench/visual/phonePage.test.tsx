import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { uiStore } from '../../../core/settings/uiStore';
import { BoardPanel } from '../boards/BoardPanel';
import { paneRequests, requestBoardOpen, requestVisualOpen } from '../sidePane/paneRequests';
import { VisualPanel } from './VisualPanel';
import { ServicesProvider } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';

const formFactor = vi.hoisted(() => ({ current: 'phone' as 'desktop' | 'phone' }));
vi.mock('../../hooks/useFormFactor', () => ({
  useFormFactor: () => formFactor.current,
  useIsPhone: () => formFactor.current === 'phone',
}));

function mount(panel: ReactNode, at = '/chat/s1') {
  const root = createRootRoute({
    component: () => (
      <>
        <Outlet />
        {panel}
      </>
    ),
  });
  const routeTree = root.addChildren([
    createRoute({ getParentRoute: () => root, path: '/chat/$sessionId', component: () => <p>chat page</p> }),
  ]);
  const history = createMemoryHistory({ initialEntries: [at] });
  const router = createRouter({ routeTree, history });
  render(
    <ServicesProvider services={viewServicesOver()}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  return { router, history };
}

const PANELS = [
  {
    name: 'board',
    element: (
      <BoardPanel workspace={{ id: 'w1', name: 'Repo', roots: [{ path: '/ws' }] }} sessionId="s1" column={false} />
    ),
    page: 'board-panel-page',
    back: 'board-panel-back',
    docked: 'board-panel-pane',
    request: () => requestBoardOpen('w1'),
    menu: () => uiStore.getState().toggleBoardPanel(true),
    flag: () => uiStore.getState().boardPanelOpen,
  },
  {
    name: 'visual',
    element: <VisualPanel sessionId="s1" messages={[]} />,
    page: 'visual-panel-page',
    back: 'visual-panel-back',
    docked: 'visual-panel-pane',
    request: () => requestVisualOpen('s1'),
    menu: () => uiStore.getState().toggleVisualPanel(true),
    flag: () => uiStore.getState().visualPanelOpen,
  },
] as const;

beforeEach(() => {
  // The router restores scroll positions; the test window has no scrolling.
  vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
  formFactor.current = 'phone';
  paneRequests.setState(paneRequests.getInitialState(), true);
  uiStore.getState().toggleBoardPanel(false);
  uiStore.getState().toggleVisualPanel(false);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe.each(PANELS)('the $name page on phones', (p) => {
  it('opens from a request as a pushed "panel" entry, and Back returns to the conversation', async () => {
    const { router, history } = mount(p.element);
    await screen.findByText('chat page');
    act(() => p.request());
    await waitFor(() => expect(screen.getByTestId(p.page)).toBeTruthy());
    expect(router.state.location.search).toEqual({ panel: p.name });
    expect(history.length).toBe(2);
    // The page is route state; the settings flag stays down.
    expect(p.flag()).toBe(false);

    fireEvent.click(screen.getByTestId(p.back));
    await waitFor(() => expect(screen.queryByTestId(p.page)).toBeNull());
    expect(router.state.location.search).toEqual({});
    expect(history.location.pathname).toBe('/chat/s1');
    // It went back rather than adding a closed entry on top.
    expect(history.canGoBack()).toBe(false);
  });

  it("turns the tool menu's open flag into the page", async () => {
    const { router } = mount(p.element);
    await screen.findByText('chat page');
    act(() => p.menu());
    await waitFor(() => expect(screen.getByTestId(p.page)).toBeTruthy());
    expect(router.state.location.search).toEqual({ panel: p.name });
    expect(p.flag()).toBe(false);
  });

  it('closes a page the address opened by dropping it from the search in place', async () => {
    const { router, history } = mount(p.element, `/chat/s1?panel=${p.name}&keep=1`);
    await screen.findByTestId(p.page);
    fireEvent.click(screen.getByTestId(p.back));
    await waitFor(() => expect(screen.queryByTestId(p.page)).toBeNull());
    expect(router.state.location.search).toEqual({ keep: 1 });
    expect(history.length).toBe(1);
  });

  it('is the docked pane on a desktop, with no route change', async () => {
    formFactor.current = 'desktop';
    const { router } = mount(p.element);
    await screen.findByText('chat page');
    act(() => p.request());
    await waitFor(() => expect(screen.getByTestId(p.docked)).toBeTruthy());
    expect(screen.queryByTestId(p.page)).toBeNull();
    expect(router.state.location.search).toEqual({});
  });
});
