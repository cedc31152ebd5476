import { cleanup, screen, waitFor } from '@testing-library/react';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { type AccountServices } from '../services';
import { ShareTab } from './ShareTab';
import { ShareFeedback } from './shareFeedback';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  shellRoot.reset();
});

function signedIn() {
  const services: AccountServices = {
    status: () => 'authenticated',
    user: () => ({ email: 'ada@example.com', uid: 7 }),
    subscribe: () => () => undefined,
    login: async () => ({}),
    loginWithToken: async () => ({}),
    logout: async () => undefined,
  };
  shellRoot.install({ account: services });
}

test('opening the share tab shows level, totals and tiers, and clears the unseen dot', async () => {
  localStorage.setItem('quorvik.share.seen.7', '2');
  localStorage.setItem('quorvik.share.notified.7', '5');
  const answer = {
    latest_id: 8,
    unseen: { count: 3, views: 3, registers: 0, actions: 0 },
    totals: { shares: 5, views: 30, visitors: 5, registers: 1 },
  };
  const feedback = new ShareFeedback({ summary: async () => answer, storage: () => localStorage });
  shellRoot.install({ shareFeedback: feedback });
  signedIn();
  await renderInRouter(() => <ShareTab />, '/', shellRoot.services());
  // 5 visitors + 1 × 20 + 5 × 2 = 35 points: level 2, next at 40.
  await waitFor(() => expect(screen.getByTestId('share-level').dataset.level).toBe('2'));
  expect(screen.getByText('35 points · next level at 40')).toBeTruthy();
  expect(screen.getByTestId('share-total-views').textContent).toBe('30');
  expect(screen.getByTestId('share-milestone-views').dataset.unlocked).toBe('2');
  expect(screen.getByTestId('share-milestone-shares').textContent).toContain('Next: 20');
  await waitFor(() => expect(feedback.getState().unseen).toBe(0));
  expect(localStorage.getItem('quorvik.share.seen.7')).toBe('8');
});

test('a failed read is shown, not an empty page', async () => {
  shellRoot.install({
    shareFeedback: new ShareFeedback({
      summary: () => Promise.reject(new Error('offline')),
      storage: () => localStorage,
    }),
  });
  signedIn();
  await renderInRouter(() => <ShareTab />, '/', shellRoot.services());
  expect((await screen.findByRole('alert')).textContent).toBe("Couldn't load your share statistics: offline");
  expect(screen.queryByTestId('share-level')).toBeNull();
});
