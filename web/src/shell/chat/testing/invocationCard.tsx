/** Test helpers for the chips that name a skill or an MCP server and open a card on hover. */
import { act, fireEvent, render, screen } from '@testing-library/react';
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import type { ReactNode } from 'react';

/** `node` on "/" of a memory router that also has a page at `pagePath`, which shows `pageText`. */
export async function renderBesidePage(node: () => ReactNode, pagePath: string, pageText: string) {
  const root = createRootRoute({ component: Outlet });
  const chat = createRoute({ getParentRoute: () => root, path: '/', component: () => <>{node()}</> });
  const page = createRoute({ getParentRoute: () => root, path: pagePath, component: () => <p>{pageText}</p> });
  const router = createRouter({
    routeTree: root.addChildren([chat, page]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
  await act(async () => {
    render(<RouterProvider router={router} />);
  });
  return router;
}

/** Hovers the chip until its card opens, and returns the card. */
export async function hoverCard(): Promise<HTMLElement> {
  vi.useFakeTimers();
  try {
    fireEvent.mouseEnter(screen.getByTestId('invocation-chip').parentElement!);
    await act(async () => vi.advanceTimersByTime(300));
  } finally {
    vi.useRealTimers();
  }
  return screen.getByTestId('invocation-card');
}
