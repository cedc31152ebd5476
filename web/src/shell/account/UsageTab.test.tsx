import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { md5Hex } from '../../model/service/md5';
import { startServiceFixture, type FakeService } from '../../model/service/testing/fakeService';
import type { ApiClient } from '../../model/service/client';
import { usagePage, UsageTab, type UsagePeriod, type UsageSource } from './UsageTab';
import { shellWrapper } from '../testing/shellServices';

let fake: FakeService;
let api: ApiClient;

beforeAll(async () => {
  const fixture = await startServiceFixture();
  fake = fixture.fake;
  api = fixture.client();
  await api.login('user@example.com', md5Hex('secret'));
  const account = fake.users.get('user@example.com')!;
  for (let i = 0; i < 23; i += 1) fake.addLedger(account, { model: i % 2 ? 'gpt-fake' : 'gpt-big', credits: 10 + i });
  fake.addLedger(account, { model: 'gpt-big', credits: 0, error: 'upstream 500' });
});
afterAll(() => fake.close());

function serviceSource(periods: UsagePeriod[] = []): UsageSource {
  return {
    stats: (period) => {
      periods.push(period);
      return api.creditsStats(period);
    },
    list: (page, pageSize) => api.creditsList({ current: page, pageSize }),
  };
}

test('the fake service’s records: totals, per model, and the ledger in pages of 20, newest first', async () => {
  const periods: UsagePeriod[] = [];
  render(<UsageTab source={serviceSource(periods)} />, { wrapper: shellWrapper() });
  // 10 + 11 + … + 32 = 483 credits over 24 requests, one failed (a 13th gpt-big row of 0).
  await waitFor(() => expect(screen.getByTestId('usage-credits').textContent).toBe('483'));
  expect(screen.getByTestId('usage-requests').textContent).toBe('24');
  expect(screen.getByTestId('usage-failed').textContent).toBe('1');
  const models = within(screen.getByTestId('usage-by-model')).getAllByRole('listitem');
  expect(models.map((li) => li.textContent)).toEqual(['gpt-big13 · 252 credits', 'gpt-fake11 · 231 credits']);

  const table = await screen.findByTestId('usage-records');
  expect(within(table).getAllByTestId(/^usage-record-/)).toHaveLength(20);
  expect(within(table).getAllByTestId(/^usage-record-/)[0]!.dataset.testid).toBe('usage-record-24');
  expect(screen.getByTestId('usage-record-24').getAttribute('title')).toBe('upstream 500');
  expect(screen.getByText('Page 1 of 2')).toBeTruthy();
  await userEvent.click(screen.getByRole('button', { name: 'Next' }));
  await waitFor(() => expect(screen.getByTestId('usage-records').dataset.page).toBe('1'));
  expect(within(screen.getByTestId('usage-records')).getAllByTestId(/^usage-record-/)).toHaveLength(4);
  expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);

  await userEvent.selectOptions(screen.getByTestId('usage-period'), 'today');
  await waitFor(() => expect(periods).toEqual(['week', 'today']));
});

test('the shown page stays while the next one loads', async () => {
  let release: (value: unknown) => void = () => undefined;
  const source: UsageSource = {
    stats: async () => ({}),
    list: (page) =>
      page === 0
        ? Promise.resolve({ list: [{ id: 1, model: 'm', credits: 5 }], total: 21 })
        : new Promise((resolve) => (release = resolve)),
  };
  render(<UsageTab source={source} />, { wrapper: shellWrapper() });
  await screen.findByTestId('usage-record-1');
  await userEvent.click(screen.getByRole('button', { name: 'Next' }));
  expect(screen.getByTestId('usage-record-1')).toBeTruthy();
  release({ list: [{ id: 2, model: 'm', credits: 6 }], total: 21 });
  await screen.findByTestId('usage-record-2');
  expect(screen.queryByTestId('usage-record-1')).toBeNull();
});

test('a failed read says why instead of showing an empty ledger', async () => {
  const source: UsageSource = {
    stats: () => Promise.reject(new Error('offline')),
    list: () => Promise.reject(new Error('offline')),
  };
  render(<UsageTab source={source} />, { wrapper: shellWrapper() });
  expect((await screen.findByRole('alert')).textContent).toBe("Couldn't load usage: offline");
  expect(screen.queryByText('No records yet')).toBeNull();
});

test('usagePage keeps a total no smaller than the rows and skips non-records', () => {
  expect(usagePage({ list: [null, { id: 3, created_at: 'x', credits: '7' }] })).toEqual({
    rows: [{ id: '3', model: '', type: '', credits: 0, error: '' }],
    total: 1,
  });
});
