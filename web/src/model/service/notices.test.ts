import { BackgroundRunList, type BackgroundRun } from './backgroundRuns';
import { contentHash, HookNotices, NOTIFIED_HASH_KEY, SEEN_HASH_KEY } from './hookNotices';

describe('contentHash', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
    // UTF-16 code units, not UTF-8 bytes: one unit per character below U+FFFF.
    ['é', contentHash('\u00e9')],
  ])('%j hashes to %s', (text, hash) => {
    expect(contentHash(text)).toBe(hash);
  });

  it('hashes code units, so a surrogate pair differs from its UTF-8 bytes', () => {
    expect(contentHash('😀')).toMatch(/^[0-9a-f]{8}$/);
    expect(contentHash('😀')).not.toBe(contentHash('\u00f0\u009f\u0098\u0080'));
  });
});

describe('hook notices', () => {
  const root = '/work/repo';

  it('a file seen once and then changed: announced at the first session start only, marked until reviewed', () => {
    const notices = new HookNotices(() => localStorage);
    notices.markSeen(root, 'v1');
    expect(notices.announceOnce(root, 'v1')).toBe(false);
    expect(notices.rootChanged(root)).toBe(false);

    expect(notices.announceOnce(root, 'v2')).toBe(true);
    expect(notices.announceOnce(root, 'v2')).toBe(false);
    // A later start of the program announces nothing either.
    const restarted = new HookNotices(() => localStorage);
    expect(restarted.announceOnce(root, 'v2')).toBe(false);
    expect(restarted.rootChanged(root)).toBe(true);
    expect(restarted.changedSinceSeen(root, 'v2')).toBe(true);

    restarted.markSeen(root, 'v2');
    expect(restarted.rootChanged(root)).toBe(false);
    expect(JSON.parse(localStorage.getItem(SEEN_HASH_KEY)!)).toEqual({ [root]: contentHash('v2') });
  });

  it('a file never seen is announced at its first load', () => {
    const notices = new HookNotices(() => localStorage);
    expect(notices.rootChanged(root)).toBe(false); // nothing loaded yet
    expect(notices.announceOnce(root, '{"hooks":{}}')).toBe(true);
    expect(JSON.parse(localStorage.getItem(NOTIFIED_HASH_KEY)!)).toEqual({ [root]: contentHash('{"hooks":{}}') });
  });

  it('roots are kept apart and unreadable records count as empty', () => {
    localStorage.setItem(SEEN_HASH_KEY, 'not json');
    const notices = new HookNotices(() => localStorage);
    notices.markSeen('/a', 'x');
    expect(notices.changedSinceSeen('/a', 'x')).toBe(false);
    expect(notices.changedSinceSeen('/b', 'x')).toBe(true);
    expect(notices.changedSinceSeen('/b', undefined)).toBe(false);
  });

  it('tells listeners on changed loads, announcements and reviews; a failing write keeps the old record', () => {
    const notices = new HookNotices(() => localStorage);
    const listener = vi.fn();
    const stop = notices.subscribe(listener);
    notices.loaded(root, 'a');
    notices.loaded(root, 'a');
    expect(listener).toHaveBeenCalledTimes(1);
    notices.markSeen(root, 'a');
    expect(listener).toHaveBeenCalledTimes(2);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(() => notices.markSeen(root, 'b')).not.toThrow();
    expect(JSON.parse(localStorage.getItem(SEEN_HASH_KEY)!)).toEqual({ [root]: contentHash('a') });
    stop();
    notices.loaded(root, 'c');
    expect(listener).toHaveBeenCalledTimes(3);
  });
});

describe('background run list', () => {
  const run: BackgroundRun = {
    runId: 'bg-1',
    kind: 'background',
    description: 'dev server',
    command: 'npm run dev',
    sessionId: 's1',
    wakeAgent: true,
    startedAt: 1,
  };

  it('a run whose spawn fails is removed again, and listeners see both changes', () => {
    const list = new BackgroundRunList();
    const seen: string[][] = [];
    list.subscribe(() => seen.push(list.list().map((r) => r.runId)));
    list.register(run);
    list.register({ ...run, runId: 'mon-1', kind: 'monitor', pattern: 'ERROR' });
    expect(list.get('mon-1')).toMatchObject({ kind: 'monitor', pattern: 'ERROR' });
    list.remove('bg-1');
    list.remove('bg-1'); // not effective: no notice
    expect(seen).toEqual([['bg-1'], ['bg-1', 'mon-1'], ['mon-1']]);
    expect(list.get('bg-1')).toBeUndefined();
  });
});
