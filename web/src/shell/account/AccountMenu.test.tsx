import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { ApiError } from '../../model/service/client';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { type AccountServices } from '../services';
import { AccountMenu } from './AccountMenu';
import { ShareFeedbackHost } from './ShareFeedbackHost';
import { ShareFeedback } from './shareFeedback';
import { act } from '@testing-library/react';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shellRoot.reset();
  dismissAllToasts();
});

function account(checkin: () => Promise<number>, extra: Partial<AccountServices> = {}, activity?: object) {
  let tokens = 1999;
  const refreshed: number[] = [];
  const services: AccountServices = {
    status: () => 'authenticated',
    user: () => ({ email: 'ada@example.com', uid: 7, tokens, ...(activity ? { activity } : {}) }),
    subscribe: () => () => undefined,
    login: async () => ({}),
    loginWithToken: async () => ({}),
    logout: async () => undefined,
    checkin,
    checkinReward: () => 2000,
    refresh: async () => {
      tokens += 2000;
      refreshed.push(tokens);
    },
    ...extra,
  };
  shellRoot.install({ account: services });
  return { refreshed };
}

async function openMenu() {
  await userEvent.click(screen.getByRole('button', { name: 'Account' }));
}

test.each<[string, () => Promise<number>, string, string, boolean]>([
  ['success', async () => 2000, 'ok', 'Checked in: +2,000 credits', true],
  [
    'already done today',
    () => Promise.reject(new ApiError(-29, 'checked in', undefined, 200)),
    'info',
    'Already checked in today',
    false,
  ],
])('check-in %s: its toast, then the item is gone for the day', async (_name, checkin, tone, title, refreshes) => {
  const { refreshed } = account(checkin);
  await renderInRouter(() => <AccountMenu />, '/', shellRoot.services());
  await openMenu();
  expect(screen.getByRole('menuitem', { name: 'ada@example.com · 1,999 credits' })).toBeTruthy();
  await userEvent.click(screen.getByRole('menuitem', { name: 'Check in +2,000' }));
  await waitFor(() => expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([[tone, title]]));
  expect(refreshed).toEqual(refreshes ? [3999] : []);
  await openMenu();
  expect(screen.queryByRole('menuitem', { name: /Check in/ })).toBeNull();
});

test('a failed check-in says why and keeps the item', async () => {
  account(() => Promise.reject(new ApiError(-1, 'risk check refused', undefined, 200)));
  await renderInRouter(() => <AccountMenu />, '/', shellRoot.services());
  await openMenu();
  await userEvent.click(screen.getByRole('menuitem', { name: 'Check in +2,000' }));
  await waitFor(() =>
    expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toEqual([
      ['danger', 'Check-in failed', 'risk check refused'],
    ]),
  );
  await openMenu();
  expect(screen.getByRole('menuitem', { name: 'Check in +2,000' })).toBeTruthy();
});

test.each([
  ['Usage & credits', 'usage'],
  ['Share invite', 'share'],
  ['ada@example.com · 1,999 credits', 'account'],
])('"%s" opens the settings tab %s', async (label, tab) => {
  account(async () => 0);
  const router = await renderInRouter(() => <AccountMenu />, '/', shellRoot.services());
  await openMenu();
  await userEvent.click(screen.getByRole('menuitem', { name: label }));
  expect(router.state.location.pathname).toBe('/settings');
  expect(router.state.location.search).toEqual({ tab });
});

test('new share activity: the watcher toasts it once and the Share item carries a dot', async () => {
  // Not the first look for this user: earlier counters are stored.
  localStorage.setItem('quorvik.share.seen.7', '4');
  localStorage.setItem('quorvik.share.notified.7', '4');
  localStorage.setItem('quorvik.share.milestone.7', JSON.stringify({ shares: 1, views: 2, visitors: 1, registers: 0 }));
  const asked: number[] = [];
  shellRoot.install({
    shareFeedback: new ShareFeedback({
      summary: async (since) => {
        asked.push(since);
        return {
          latest_id: 6,
          unseen: { count: 2, registers: 1, views: 1, actions: 0 },
          totals: { shares: 1, views: 11, visitors: 3, registers: 1 },
        };
      },
      storage: () => localStorage,
    }),
  });
  account(async () => 0);
  await renderInRouter(
    () => (
      <>
        <ShareFeedbackHost />
        <AccountMenu />
      </>
    ),
    '/',
    shellRoot.services(),
  );
  await waitFor(() =>
    expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toEqual([
      [
        'ok',
        '🎉 1 friend signed up for Quorvik through your share',
        'Invite rewards go to your account automatically — see who in the share center',
      ],
      ['ok', '🏆 Milestone unlocked: Evangelist · 1', '1 friends started using Quorvik because of you'],
    ]),
  );
  expect(asked).toEqual([4]);
  await openMenu();
  expect(screen.getByRole('menuitem', { name: 'Share invite New share activity' })).toBeTruthy();
});

test('the top-up bonus badge shows while the window is open and goes within a minute after it ends', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-12-17T12:00:00Z'));
  const opened: number[] = [];
  account(
    async () => 0,
    { openTopUp: () => opened.push(1) },
    { enabled: true, ends_at: '2026-12-17T12:00:30Z', bonus_percent: 20 },
  );
  await renderInRouter(() => <AccountMenu />, '/', shellRoot.services());
  await openMenu();
  expect(screen.getByRole('menuitem', { name: 'Top up credits +20% bonus' })).toBeTruthy();
  await act(async () => {
    vi.advanceTimersByTime(60_000);
  });
  await userEvent.click(screen.getByRole('menuitem', { name: 'Top up credits' }));
  expect(opened).toEqual([1]);
});

test.each([
  ['a live bonus', { enabled: true, bonus_percent: 15 }, true, [true]],
  ['no bonus', undefined, true, [false]],
  ['no top-up page', { enabled: true, bonus_percent: 15 }, false, null],
])('"Top up credits" with %s', async (_name, activity, known, expected) => {
  const opened: boolean[] = [];
  account(async () => 0, { openTopUp: (live) => void opened.push(live), canTopUp: () => known }, activity);
  await renderInRouter(() => <AccountMenu />, '/', shellRoot.services());
  await openMenu();
  const item = screen.queryByRole('menuitem', { name: /^Top up credits/ });
  if (expected === null) {
    expect(item).toBeNull();
    return;
  }
  await userEvent.click(item!);
  expect(opened).toEqual(expected);
});
