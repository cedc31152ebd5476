import { render, screen, within } from '@testing-library/react';
import { md5Hex } from '../../model/service/md5';
import { startServiceFixture, type FakeService } from '../../model/service/testing/fakeService';
import type { ApiClient } from '../../model/service/client';
import { feedbackRows, MyFeedback } from './MyFeedback';

let fake: FakeService;
let api: ApiClient;

beforeAll(async () => {
  const fixture = await startServiceFixture();
  fake = fixture.fake;
  api = fixture.client();
  await api.login('user@example.com', md5Hex('secret'));
});
afterAll(() => fake.close());

test('lists the account’s reports from the service, newest first', async () => {
  await api.submitFeedback({ product: 'quorvik', kind: 'bug', content: 'the diff froze' });
  await api.submitFeedback({ product: 'quorvik', kind: 'feature', content: 'dark terminal' });
  const load = () => api.feedbackList(1, 20);
  render(<MyFeedback load={load} />);
  const list = await screen.findAllByTestId(/^my-feedback-\d+$/);
  expect(list).toHaveLength(2);
  expect(list[0]!.textContent).toContain('Feature request');
  expect(list[1]!.textContent).toContain("Something's wrong");
  expect(within(list[0]!).getByText('dark terminal')).toBeTruthy();
  expect(within(list[1]!).getByText('the diff froze')).toBeTruthy();
});

test('a failed read says why; nothing listed is not mistaken for an empty history', async () => {
  render(<MyFeedback load={() => Promise.reject(new Error('offline'))} />);
  expect((await screen.findByRole('alert')).textContent).toBe("Couldn't load your feedback: offline");
  expect(screen.queryByText("You haven't sent any feedback yet")).toBeNull();
});

test.each([
  ['no list', {}, []],
  [
    'rows without an id are skipped; seconds become milliseconds',
    { list: [{ kind: 'bug' }, { id: 7, content: 'x', created_at: 1_700_000_000 }] },
    [{ id: '7', kind: 'other', content: 'x', createdAt: 1_700_000_000_000 }],
  ],
  [
    'a reply and a status are kept',
    { list: [{ id: 'a', kind: 'bug', content: '', status: 'replied', reply: 'fixed in 1.2' }] },
    [{ id: 'a', kind: 'bug', content: '', status: 'replied', reply: 'fixed in 1.2' }],
  ],
])('feedbackRows: %s', (_name, page, rows) => {
  expect(feedbackRows(page)).toEqual(rows);
});
