import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useLayoutEffect } from 'react';
import { localConversations } from '../../core/conversations/localConversations';
import { SEARCH_PAUSE_MS } from './conversationHooks';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';

// Searching the session panel: each keystroke draws the title matches in the panel's one render,
// the database is asked once the typing pauses, and rows that stay on screen are not drawn again.

installPanelHarness();

// Renders of the panel, counted through the search hook it calls once per render; calls of
// each row, counted through a hook every row calls once per render with its id.
const renders = vi.hoisted(() => ({ panel: 0, rows: new Map<string, number>() }));
vi.mock('./conversationHooks', async (original) => {
  const real = await original<typeof import('./conversationHooks')>();
  return {
    ...real,
    useConversationSearch: (query: string) => {
      // Counted when a render is committed: the app's strict mode calls each render twice.
      useLayoutEffect(() => {
        renders.panel += 1;
      });
      return real.useConversationSearch(query);
    },
  };
});
vi.mock('./awaitingAnswer', async (original) => {
  const real = await original<typeof import('./awaitingAnswer')>();
  return {
    ...real,
    useAwaitingAnswer: (target: string | readonly string[]) => {
      if (typeof target === 'string') renders.rows.set(target, (renders.rows.get(target) ?? 0) + 1);
      return real.useAwaitingAnswer(target);
    },
  };
});

const shownIds = () =>
  [...document.querySelectorAll('[data-testid^="session-row-"]')].map((el) =>
    el.getAttribute('data-testid')!.slice('session-row-'.length),
  );

afterEach(() => {
  vi.restoreAllMocks();
});

test('each keystroke renders the panel once with its title matches; the database is asked when typing pauses', async () => {
  await setup();
  await localConversations.saveDraft('s-three', { title: 'Release notes' });
  await userEvent.click(screen.getByTestId('sidebar-search'));
  const input = await screen.findByTestId('session-search');
  await vi.waitFor(() => expect(shownIds().sort()).toEqual(['s-one', 's-three', 's-two']));

  // Without delays the keys go in one stretch: no timer runs until the last one is typed.
  const user = userEvent.setup({ delay: null });
  const search = vi.spyOn(localConversations, 'search');
  // Keys typed, how many keystrokes that is, and the rows shown after them.
  const steps: [string, number, string[]][] = [
    ['t', 1, ['s-one', 's-three', 's-two']],
    ['o', 1, ['s-one', 's-two']],
    ['p', 1, ['s-one', 's-two']],
    ['{Backspace}{Backspace}{Backspace}r', 4, ['s-one', 's-three']],
  ];
  for (const [keys, keystrokes, ids] of steps) {
    const before = renders.panel;
    await user.type(input, keys);
    expect(shownIds().sort()).toEqual(ids);
    expect(renders.panel - before).toBe(keystrokes);
  }
  expect(search).not.toHaveBeenCalled();

  const before = renders.panel;
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, SEARCH_PAUSE_MS));
    await vi.waitFor(() => expect(search).toHaveBeenCalled());
    await search.mock.results[0]!.value;
  });
  expect(search.mock.calls).toEqual([['r']]);
  expect(shownIds().sort()).toEqual(['s-one', 's-three']);
  expect(renders.panel - before).toBe(1);
});

test('a keystroke that keeps the same matches draws none of their rows again', async () => {
  await setup();
  await userEvent.click(screen.getByTestId('sidebar-search'));
  const input = await screen.findByTestId('session-search');
  await userEvent.type(input, 'to');
  await vi.waitFor(() => expect(shownIds().sort()).toEqual(['s-one', 's-two']));
  // The database's answer for "to" is in.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, SEARCH_PAUSE_MS * 2));
  });
  const before = new Map(renders.rows);
  await userEvent.type(input, 'p');
  expect(shownIds().sort()).toEqual(['s-one', 's-two']);
  expect(renders.rows.get('s-one')).toBe(before.get('s-one'));
  expect(renders.rows.get('s-two')).toBe(before.get('s-two'));
});
