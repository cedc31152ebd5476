import { openTopUp, rechargePageUrl } from './topUp';

test.each([
  ['https://quorvik.example', 'https://quorvik.example/token'],
  ['https://quorvik.example/', 'https://quorvik.example/token'],
  ['http://127.0.0.1:8123', 'http://127.0.0.1:8123/token'],
  ['', ''],
  ['quorvik://localhost', ''],
  ['javascript:alert(1)', ''],
  ['/relative', ''],
])('the top-up page of "%s" is "%s"', (site, url) => {
  expect(rechargePageUrl(site)).toBe(url);
});

test.each([
  [
    true,
    'https://s.example/token',
    [['recharge.open', { from: 'account_menu', activity: true }]],
    ['https://s.example/token'],
  ],
  [
    false,
    'https://s.example/token',
    [['recharge.open', { from: 'account_menu', activity: false }]],
    ['https://s.example/token'],
  ],
  [true, '', [], []],
])('with the bonus %s and the page "%s" it records and opens as expected', async (activity, url, tracked, opened) => {
  const events: unknown[] = [];
  const urls: string[] = [];
  const result = await openTopUp(
    { url: () => url, open: async (u) => void urls.push(u), track: (name, props) => void events.push([name, props]) },
    'account_menu',
    activity,
  );
  expect(result).toBe(url !== '');
  expect(events).toEqual(tracked);
  expect(urls).toEqual(opened);
});
