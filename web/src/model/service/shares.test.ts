import { ApiClient, isApiError, webAdapter } from './client';
import { md5Hex } from './md5';
import { cookieJarFetch } from './testing/cookieFetch';
import { startServiceFixture, type FakeService } from './testing/fakeService';

// The share calls of the service client against the fake service's in-memory shares: the
// sharer's own list, the public record anyone can open, events and deletion.

let fake: FakeService;
let owner: ApiClient;
let other: ApiClient;
let visitor: ApiClient;

const clientOf = (service: FakeService) =>
  new ApiClient({ adapter: webAdapter(service.apiBase, cookieJarFetch().fetch), lang: () => 'en-US' });

const codeOf = (promise: Promise<unknown>) =>
  promise.then(
    () => 'answered',
    (error: unknown) => (isApiError(error) ? error.code : error),
  );

const conversation = (text: string) => ({
  kind: 'conversation',
  title: 'Keys',
  summary: 'A chat',
  payload: { model: 'gpt-fake', messages: [{ role: 'assistant', text }] },
});

beforeEach(async () => {
  const fixture = await startServiceFixture([
    { email: 'user@example.com', password: 'secret', uid: 42 },
    { email: 'other@example.com', password: 'secret', uid: 43 },
  ]);
  fake = fixture.fake;
  owner = fixture.client();
  other = clientOf(fake);
  visitor = clientOf(fake);
  await owner.login('user@example.com', md5Hex('secret'));
  await other.login('other@example.com', md5Hex('secret'));
});
afterEach(() => fake.close());

test('a created share keeps what was sent and opens publicly under its id', async () => {
  const created = (await owner.shareCreate({ ...conversation('[redacted]'), author_name: 'Dana' })) as {
    id: string;
  };
  expect(created).toMatchObject({ title: 'Keys', author_name: 'Dana', views: 0 });
  expect(created.id).toMatch(/^[2-9a-zA-Z]{6,16}$/);
  expect(fake.service.shares.map((s) => [s.id, s.uid, s.body])).toEqual([
    [created.id, 42, { ...conversation('[redacted]'), author_name: 'Dana' }],
  ]);

  // The sharer sees it as theirs; others and signed-out visitors see the same record.
  await expect(owner.sharePublic(created.id)).resolves.toMatchObject({
    id: created.id,
    kind: 'conversation',
    is_owner: true,
    payload: conversation('[redacted]').payload,
  });
  for (const client of [other, visitor])
    await expect(client.sharePublic(created.id)).resolves.toMatchObject({ id: created.id, is_owner: false });
});

test('sharing the same content again answers the same share and takes a new author name', async () => {
  const first = (await owner.shareCreate(conversation('hello'))) as { id: string };
  const again = await owner.shareCreate({ ...conversation('hello'), author_name: 'Kim' });
  expect(again).toMatchObject({ id: first.id, reused: true, author_name: 'Kim' });
  // Changed content, or another account sharing it, is a new share.
  const changed = (await owner.shareCreate(conversation('hello!'))) as { id: string };
  const theirs = (await other.shareCreate(conversation('hello'))) as { id: string };
  expect(new Set([first.id, changed.id, theirs.id]).size).toBe(3);
  expect(fake.service.shares).toHaveLength(3);
});

test.each([
  ['signed out', () => visitor.shareCreate(conversation('x')), -4],
  ['an unknown kind', () => owner.shareCreate({ ...conversation('x'), kind: 'song' }), -2],
  ['a title that is not text', () => owner.shareCreate({ ...conversation('x'), title: 7 }), -2],
  ['an unknown public id', () => visitor.sharePublic('Nope2345'), -35],
  ['an event for an unknown id', () => visitor.shareEvent('Nope2345', 'view', 'qv_v'), -35],
  ['the list signed out', () => visitor.shareList(), -4],
  ['deleting an unknown id', () => owner.shareDelete('Nope2345'), -35],
])('refuses %s', async (_name, call, code) => {
  expect(await codeOf(call())).toBe(code);
  expect(fake.service.shares).toEqual([]);
});

test('views count per view event and visitors per viewer id; other events are kept', async () => {
  const share = fake.addShare({ id: 'abc234XY', kind: 'skill', title: 'Notes', payload: { name: 'notes' } });
  await visitor.shareEvent(share.id, 'view', 'qv_a');
  await visitor.shareEvent(share.id, 'view', 'qv_a');
  await other.shareEvent(share.id, 'view', 'qv_b');
  await visitor.shareEvent(share.id, 'install', 'qv_a');
  expect(await codeOf(visitor.shareEvent(share.id, 'like', 'qv_a'))).toBe(-2);
  expect(share.events.map((e) => [e.event, e.vid, e.client])).toEqual([
    ['view', 'qv_a', 'quorvik'],
    ['view', 'qv_a', 'quorvik'],
    ['view', 'qv_b', 'quorvik'],
    ['install', 'qv_a', 'quorvik'],
  ]);
  await expect(visitor.sharePublic(share.id)).resolves.toMatchObject({ views: 3, visitors: 2, is_owner: false });
});

test('the list holds only the caller’s shares, newest first, page by page', async () => {
  const ids: string[] = [];
  for (const text of ['one', 'two', 'three'])
    ids.push(((await owner.shareCreate(conversation(text))) as { id: string }).id);
  await other.shareCreate(conversation('theirs'));
  const page = (current: number, size: number) =>
    owner.shareList(current, size).then((answer) => {
      const { list, total } = answer as { list: { id: string }[]; total: number };
      return [list.map((row) => row.id), total];
    });
  expect(await page(0, 50)).toEqual([[ids[2], ids[1], ids[0]], 3]);
  expect(await page(0, 2)).toEqual([[ids[2], ids[1]], 3]);
  expect(await page(1, 2)).toEqual([[ids[0]], 3]);
  expect(await page(2, 2)).toEqual([[], 3]);
});

test('only the sharer deletes a share, after which it is gone for everyone', async () => {
  const { id } = (await owner.shareCreate(conversation('bye'))) as { id: string };
  expect(await codeOf(other.shareDelete(id))).toBe(-35);
  await expect(visitor.sharePublic(id)).resolves.toMatchObject({ id });
  await owner.shareDelete(id);
  expect(await codeOf(visitor.sharePublic(id))).toBe(-35);
  expect(await codeOf(owner.shareDelete(id))).toBe(-35);
  await expect(owner.shareList()).resolves.toEqual({ list: [], total: 0 });
});

test('the summary counts what happened to the caller’s shares since a given event', async () => {
  const { id } = (await owner.shareCreate(conversation('seen'))) as { id: string };
  const quiet = (await owner.shareCreate({ ...conversation('quiet'), title: 'Quiet' })) as { id: string };
  await visitor.shareEvent(id, 'view', 'qv_a');
  const before = (await owner.shareSummary(0)) as { latest_id: number };
  await visitor.shareEvent(id, 'view', 'qv_b');
  await visitor.shareEvent(id, 'copy', 'qv_b');
  await other.shareEvent(quiet.id, 'view', 'qv_c');
  // Another account's summary does not see these shares.
  await expect(other.shareSummary(0)).resolves.toMatchObject({ latest_id: 0, totals: { shares: 0, views: 0 } });
  const after = (await owner.shareSummary(before.latest_id)) as { latest_id: number };
  expect(after).toMatchObject({
    unseen: { count: 3, views: 2, actions: 1, top_title: 'Keys' },
    totals: { shares: 2, views: 3, visitors: 3 },
  });
  expect(after.latest_id).toBeGreaterThan(before.latest_id);
});
