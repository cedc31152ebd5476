import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ApprovalQueue } from '../../agent/approvals/queue';
import { QuestionQueue } from '../../agent/approvals/questions';
import type { VisualTheme } from '../../core/settings/theme';
import { useUiStore } from '../../view/hooks/useUiStore';
import { getRouter } from '../router';
import { account, chat, installPanelHarness, setup, shellRoot } from '../../boot/testing/panelHarness';
import { localConversations } from '../../core/conversations/localConversations';
import { ComposerDrafts } from '../composer/composerDrafts';
import { ComposerDraftBook, NewChatDraft } from '../composer/draftStore';

// The session panel's chrome around the rows: the balance footer, the narrow-window buttons and
// the mark of a conversation that waits for the user's answer.

installPanelHarness();

// Renders of each row, counted through a hook every row calls once per render with its id.
const rowRenders = vi.hoisted(() => new Map<string, number>());
vi.mock('./awaitingAnswer', async (original) => {
  const real = await original<typeof import('./awaitingAnswer')>();
  return {
    ...real,
    useAwaitingAnswer: (target: string | readonly string[]) => {
      if (typeof target === 'string') rowRenders.set(target, (rowRenders.get(target) ?? 0) + 1);
      return real.useAwaitingAnswer(target);
    },
  };
});

const withTokens = (tokens: number | undefined) => () => {
  shellRoot.install({
    account: { ...account, user: () => ({ email: 'ada@example.com', ...(tokens === undefined ? {} : { tokens }) }) },
  });
};

describe('the balance footer', () => {
  test.each([
    ['workbench', 1999, '2K credits', true],
    ['workbench', 2000, '2K credits', false],
    ['workbench', 123_456, '123.5K credits', false],
  ])('%s layout with %d credits reads "%s" (low: %s)', async (theme, tokens, text, low) => {
    await setup({}, (app) => {
      useUiStore.setState({ visualTheme: theme as VisualTheme });
      withTokens(tokens)();
      return app;
    });
    const footer = await screen.findByTestId('panel-credits');
    expect(footer.textContent).toBe(low ? `${text}Low balance` : text);
    expect(footer.getAttribute('data-low')).toBe(low ? 'true' : null);
    expect(footer.getAttribute('title')).toBe(`Balance: ${tokens.toLocaleString('en-US')} credits`);
    await userEvent.click(footer);
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/settings'));
    expect(getRouter().state.location.search).toMatchObject({ tab: 'usage' });
  });

  test.each([
    ['the codex layout', 'codex', 500],
    ['an unknown balance', 'workbench', undefined],
  ])('no footer with %s', async (_name, theme, tokens) => {
    await setup({}, (app) => {
      useUiStore.setState({ visualTheme: theme as VisualTheme });
      withTokens(tokens)();
      return app;
    });
    await screen.findByTestId('session-row-s-one');
    expect(screen.queryByTestId('panel-credits')).toBeNull();
  });
});

describe('the narrow-window buttons', () => {
  test('the bell leads to the notifications page; the remote button opens the devices dialog', async () => {
    await setup();
    const buttons = await screen.findByTestId('panel-narrow-buttons');
    const bell = within(buttons).getByTestId('mobile-notification-bell');
    expect(bell.getAttribute('aria-label')).toBe('Notifications');
    await userEvent.click(within(buttons).getByRole('button', { name: 'Remote control device' }));
    expect((await screen.findByTestId('device-dialog')).getAttribute('aria-label')).toBe('Remote control devices');
    await userEvent.keyboard('{Escape}');
    await userEvent.click(bell);
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/notifications'));
  });

  test('the codex layout has none of them', async () => {
    await setup({}, (app) => {
      useUiStore.setState({ visualTheme: 'codex' });
      return app;
    });
    await screen.findByTestId('session-row-s-one');
    expect(screen.queryByTestId('panel-narrow-buttons')).toBeNull();
  });
});

describe('a conversation waiting for an answer', () => {
  test('shows "Needs your answer" instead of running, until the question is answered', async () => {
    const questions = new QuestionQueue();
    const approvals = {
      shell: new ApprovalQueue({ idPrefix: 'shell' }),
      actions: new ApprovalQueue({ idPrefix: 'action' }),
      questions,
    };
    await setup({ 's-one': true, 's-two': true }, (app) => {
      shellRoot.install({ approvals: approvals as never, chat: chat({ 's-one': true, 's-two': true }) });
      return app;
    });
    const row = await screen.findByTestId('session-row-s-one');
    expect(row.getAttribute('data-running')).toBe('true');

    const options = [{ label: 'Yes' }, { label: 'No' }];
    act(() => {
      void questions.ask([{ question: 'Deploy?', options, multiSelect: false }], undefined, {
        sessionId: 's-one',
        toolId: 'tool-1',
      });
    });
    expect(within(row).getByTestId('session-awaiting-answer').textContent).toBe('Needs your answer');
    expect(row.getAttribute('data-running')).toBeNull();
    const other = screen.getByTestId('session-row-s-two');
    expect(within(other).queryByTestId('session-awaiting-answer')).toBeNull();
    expect(other.getAttribute('data-running')).toBe('true');

    act(() => questions.answer({ 'Deploy?': 'Yes' }));
    expect(within(row).queryByTestId('session-awaiting-answer')).toBeNull();
    expect(row.getAttribute('data-running')).toBe('true');
  });
});

describe('a busy-map change', () => {
  test('re-renders only the row whose conversation started or ended', async () => {
    // A chat store whose busy map changes like the real one: a new object on every change.
    const base = chat();
    let state = base.store.getState();
    const listeners = new Set<() => void>();
    const store = {
      getState: () => state,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
    const setBusy = (busy: Record<string, boolean>) =>
      act(() => {
        state = { ...state, busy };
        for (const listener of listeners) listener();
      });
    await setup({}, (app) => {
      shellRoot.install({ chat: { ...base, store } });
      return app;
    });
    const one = await screen.findByTestId('session-row-s-one');
    const two = screen.getByTestId('session-row-s-two');
    expect(one.getAttribute('data-running')).toBeNull();
    const before = { one: rowRenders.get('s-one') ?? 0, two: rowRenders.get('s-two') ?? 0 };
    expect(before.one).toBeGreaterThan(0);

    setBusy({ 's-one': true });
    expect(screen.getByTestId('session-row-s-one').getAttribute('data-running')).toBe('true');
    expect(rowRenders.get('s-one')).toBeGreaterThan(before.one);
    expect(rowRenders.get('s-two')).toBe(before.two);
    expect(two.getAttribute('data-running')).toBeNull();

    const afterStart = rowRenders.get('s-one')!;
    setBusy({});
    expect(screen.getByTestId('session-row-s-one').getAttribute('data-running')).toBeNull();
    expect(rowRenders.get('s-one')).toBeGreaterThan(afterStart);
    expect(rowRenders.get('s-two')).toBe(before.two);
  });
});

describe('the draft row of the new chat page', () => {
  test('appears as the open row while typed, stops being open on another conversation, and goes when emptied', async () => {
    const newChat = new NewChatDraft();
    const drafts = new ComposerDrafts({ newChat });
    drafts.setRowWriter({
      save: (id, row) => localConversations.saveDraft(id, row),
      discard: (id) => localConversations.discardDraft(id),
    });
    const { alpha } = await setup({}, (app) => {
      shellRoot.install({ chat: { ...shellRoot.shell().chat, drafts: new ComposerDraftBook(drafts, newChat) } });
      return app;
    });
    const input = await screen.findByTestId('composer-input');
    await userEvent.type(input, 'Sketch the release notes');
    // The draft is saved as it is typed: on a slow run the row may first show an earlier save.
    await vi.waitFor(
      () => expect(screen.getByTestId('session-row-n1').textContent).toContain('Sketch the release notes'),
      { timeout: 2000 },
    );
    const row = screen.getByTestId('session-row-n1');
    expect((await localConversations.loadRow('n1'))?.workspaceId).toBe(alpha.id);
    expect(row.getAttribute('data-active')).toBe('true');
    expect(screen.getByTestId('session-row-s-one').getAttribute('data-active')).toBeNull();

    await act(async () => {
      await getRouter().navigate({ to: '/chat/$sessionId' as never, params: { sessionId: 's-one' } as never });
    });
    await vi.waitFor(() => expect(screen.getByTestId('session-row-s-one').getAttribute('data-active')).toBe('true'));
    expect(screen.getByTestId('session-row-n1').getAttribute('data-active')).toBeNull();

    await act(async () => {
      await getRouter().navigate({ to: '/' as never });
    });
    await userEvent.clear(await screen.findByTestId('composer-input'));
    await vi.waitFor(() => expect(screen.queryByTestId('session-row-n1')).toBeNull(), { timeout: 2000 });
  });
});
