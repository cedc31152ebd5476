import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMPOSER_DRAFTS_KEY, ComposerDrafts, MAX_DRAFT_CHARS, MAX_DRAFTS, type StoredDraft } from './composerDrafts';
import { ComposerDraftBook, NewChatDraft, type ComposerDraft, type DraftRowInfo } from './draftStore';

type ComposerDraftArgs = [ComposerDraft, DraftRowInfo];

function memoryStorage(initial?: string) {
  const items = new Map<string, string>(initial === undefined ? [] : [[COMPOSER_DRAFTS_KEY, initial]]);
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

/** A controlled computer's drafts with a read that may be held open and a write that may fail. */
function fakeRemote() {
  const stored = new Map<string, unknown>();
  const puts: [string, StoredDraft | null][][] = [];
  let failPuts = false;
  let heldRead: (() => void) | null = null;
  let holdReads = false;
  return {
    stored,
    puts,
    failPuts: (on: boolean) => void (failPuts = on),
    holdReads: (on: boolean) => void (holdReads = on),
    releaseRead: () => heldRead?.(),
    remote: {
      get: async (key: string) => {
        if (holdReads) await new Promise<void>((resolve) => (heldRead = resolve));
        return stored.get(key) ?? null;
      },
      put: async (entries: [string, StoredDraft | null][]) => {
        if (failPuts) throw new Error('Relay connection is not ready');
        puts.push(entries);
        for (const [key, draft] of entries) stored.set(key, draft);
      },
    },
  };
}

let clock = 1_000;
beforeEach(() => {
  vi.useFakeTimers();
  clock = 1_000;
});
afterEach(() => vi.useRealTimers());

const draft = (text: string, files: string[] = []) => ({ text, files });
const make = (storage = memoryStorage(), newChat = new NewChatDraft()) => ({
  storage,
  newChat,
  drafts: new ComposerDrafts({ storage: () => storage, now: () => clock, newChat }),
});
/** The drafts another page (or a restart) reads from `storage`. */
const reopened = (storage: ReturnType<typeof memoryStorage>) =>
  new ComposerDrafts({ storage: () => storage, newChat: new NewChatDraft() });

describe('composer drafts on this device', () => {
  it('answer one unchanging object per draft until it changes', () => {
    const { drafts } = make();
    drafts.set('conv-1', draft('first', ['/a']));
    const read = drafts.get('conv-1');
    expect(drafts.get('conv-1')).toBe(read);
    expect(Object.isFrozen(read) && Object.isFrozen(read?.files)).toBe(true);
    drafts.set('conv-1', draft('second'));
    expect(drafts.get('conv-1')).not.toBe(read);
    expect(drafts.get('conv-1')).toEqual(draft('second'));
    expect(read).toEqual(draft('first', ['/a']));
  });

  it('are saved 500 ms after typing and read back by the next page', async () => {
    const { storage, drafts } = make();
    drafts.set('conv-1', draft('half a thought', ['/tmp/a.png']));
    await vi.advanceTimersByTimeAsync(499);
    expect(storage.items.has(COMPOSER_DRAFTS_KEY)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const next = reopened(storage);
    expect(next.get('conv-1')).toEqual(draft('half a thought', ['/tmp/a.png']));
    // Emptying a draft removes it.
    drafts.clear('conv-1');
    await drafts.flush();
    expect(reopened(storage).get('conv-1')).toBeUndefined();
  });

  it("keep the new-conversation page's id, so its draft shows again after a restart", async () => {
    const storage = memoryStorage();
    const newChat = new NewChatDraft();
    const drafts = new ComposerDrafts({ storage: () => storage, keepNewChatId: true, newChat });
    const id = newChat.draftId(() => 'local-first');
    drafts.set(id, draft('an idea for later'));
    await drafts.flush();

    const restarted = new NewChatDraft();
    const next = new ComposerDrafts({ storage: () => storage, keepNewChatId: true, newChat: restarted });
    expect(restarted.current()).toBe('local-first');
    expect(next.get(restarted.draftId())).toEqual(draft('an idea for later'));
    // A store that does not keep it (not the page's) leaves the page's id alone.
    const other = new NewChatDraft();
    void new ComposerDrafts({ storage: () => storage, newChat: other });
    expect(other.current()).toBeUndefined();
  });

  it('201 drafts keep the 200 newest', async () => {
    const { storage, drafts } = make();
    for (let i = 0; i < 201; i += 1) {
      clock += 1;
      drafts.set(`conv-${i}`, draft(`draft ${i}`));
    }
    await drafts.flush();
    const saved = JSON.parse(storage.items.get(COMPOSER_DRAFTS_KEY)!) as { drafts: Record<string, unknown> };
    expect(Object.keys(saved.drafts)).toHaveLength(200);
    expect(saved.drafts['conv-0']).toBeUndefined();
    expect(drafts.get('conv-0')).toBeUndefined();
    expect(drafts.get('conv-1')).toEqual(draft('draft 1'));
    expect(drafts.get('conv-200')).toEqual(draft('draft 200'));
  });

  it.each([
    ['not JSON', '{'],
    ['no drafts', '{"v":1}'],
    ['drafts of the wrong shape', '{"drafts":{"a":{"text":5},"b":"x","c":{"text":"kept","files":[1,"f"]}}}'],
  ])('a stored document with %s loads what is readable', (_label, text) => {
    const { drafts } = make(memoryStorage(text));
    expect(drafts.get('a')).toBeUndefined();
    expect(drafts.get('b')).toBeUndefined();
    if (text.includes('kept')) expect(drafts.get('c')).toEqual(draft('kept', ['f']));
  });
});

describe('composer drafts while controlling another computer', () => {
  it('a local edit is pushed; one that fails to push is pushed by the next flush', async () => {
    const { drafts } = make();
    const peer = fakeRemote();
    drafts.setRemote(peer.remote);
    peer.failPuts(true);
    drafts.set('conv-1', draft('typed offline'));
    await vi.advanceTimersByTimeAsync(500);
    expect(peer.puts).toEqual([]);
    expect(drafts.pendingKeys()).toEqual(['conv-1']);
    peer.failPuts(false);
    await drafts.flush();
    expect(peer.puts).toEqual([[['conv-1', { text: 'typed offline', files: [], at: clock }]]]);
    expect(drafts.pendingKeys()).toEqual([]);
    // A cleared draft is pushed as null.
    drafts.clear('conv-1');
    await drafts.flush();
    expect(peer.puts.at(-1)).toEqual([['conv-1', null]]);
  });

  it('a remote draft replaces the shown one unless a local edit is unpushed or came while reading', async () => {
    const { drafts } = make();
    const peer = fakeRemote();
    peer.stored.set('conv-1', { text: 'from the desk', files: [] });
    peer.stored.set('conv-2', { text: 'desk version', files: [] });
    drafts.setRemote(peer.remote);

    const seen: string[] = [];
    drafts.subscribe('conv-1', () => seen.push(drafts.get('conv-1')?.text ?? ''));
    await vi.advanceTimersByTimeAsync(0);
    expect(drafts.get('conv-1')).toEqual(draft('from the desk'));
    expect(seen).toEqual(['from the desk']);
    // Taking the remote value marks nothing for pushing back.
    expect(drafts.pendingKeys()).toEqual([]);

    peer.failPuts(true);
    drafts.set('conv-2', draft('my edit'));
    expect(await drafts.fetch('conv-2')).toEqual(draft('my edit'));

    peer.holdReads(true);
    const reading = drafts.fetch('conv-3');
    peer.stored.set('conv-3', { text: 'desk text', files: [] });
    drafts.set('conv-3', draft('typed while reading'));
    peer.releaseRead();
    expect(await reading).toEqual(draft('typed while reading'));
  });

  it('a read the peer answered before taking a push does not undo the pushed edit', async () => {
    const { drafts } = make();
    // The peer answers each read with what it holds when the read reaches it.
    const stored = new Map<string, unknown>();
    const reads: { answer: unknown; release: () => void }[] = [];
    const pushes: (() => void)[] = [];
    drafts.setRemote({
      get: (key) =>
        new Promise((resolve) => {
          const answer = stored.get(key) ?? null;
          reads.push({ answer, release: () => resolve(answer) });
        }),
      put: (entries) =>
        new Promise<void>((resolve) => {
          pushes.push(() => {
            for (const [key, value] of entries) stored.set(key, value);
            resolve();
          });
        }),
    });

    // An edit waiting to be pushed is newer than anything the peer can answer: no read is made.
    drafts.set('new-chat', draft('typed fast'));
    expect(await drafts.fetch('new-chat')).toEqual(draft('typed fast'));
    expect(reads).toEqual([]);

    // A read that started before an edit, answered with the peer's older draft after the push.
    stored.set('conv-1', { text: 'older', files: [] });
    const before = drafts.fetch('conv-1');
    drafts.set('conv-1', draft('newer'));
    const flushing = drafts.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(pushes).toHaveLength(1);
    expect(drafts.pendingKeys()).toEqual([]);
    // Asked again while the push is on its way: the peer has not taken it yet.
    const during = drafts.fetch('conv-1');
    expect(reads.map((r) => r.answer)).toEqual([{ text: 'older', files: [] }]);
    for (const push of pushes) push();
    await flushing;
    reads[0]!.release();
    expect(await before).toEqual(draft('newer'));
    expect(await during).toEqual(draft('newer'));
    expect(drafts.get('conv-1')).toEqual(draft('newer'));

    // Once the push is taken, a read answers with it again.
    const after = drafts.fetch('conv-1');
    reads.at(-1)!.release();
    expect(await after).toEqual(draft('newer'));
    expect(reads.at(-1)!.answer).toMatchObject({ text: 'newer' });
  });

  it('drafts from a peer are cut at 100,000 characters and "__proto__" keys are skipped', () => {
    const { drafts } = make();
    drafts.applyRemote([
      ['conv-long', { text: 'x'.repeat(MAX_DRAFT_CHARS + 10), files: ['a', 7] }],
      ['__proto__', { text: 'polluted' }],
      ['conv-bad', { text: 12 }],
      ['conv-gone', null],
      'not an entry',
    ]);
    expect(drafts.get('conv-long')!.text).toHaveLength(MAX_DRAFT_CHARS);
    expect(drafts.get('conv-long')!.files).toEqual(['a']);
    expect(drafts.get('__proto__')).toBeUndefined();
    expect(({} as Record<string, unknown>).text).toBeUndefined();
    expect(drafts.get('conv-bad')).toBeUndefined();
    expect(drafts.pendingKeys()).toEqual([]);
  });
});

describe('the skill picked in a draft', () => {
  const skill = { id: 'pdf-report', kind: 'skill', title: 'PDF report' };

  it('is kept, saved and pushed with the draft; another skill or kind is a change, a new title is not', async () => {
    const { storage, drafts } = make();
    const peer = fakeRemote();
    drafts.setRemote(peer.remote);
    // A pick alone is a draft worth keeping.
    drafts.set('conv-1', { text: '', files: [], skill });
    await drafts.flush();
    expect(reopened(storage).get('conv-1')).toEqual({ text: '', files: [], skill });
    expect(peer.puts).toEqual([[['conv-1', { text: '', files: [], skill, at: clock }]]]);
    const read = drafts.get('conv-1');
    expect(Object.isFrozen(read?.skill)).toBe(true);

    const cases = [
      { next: { ...skill, title: 'Renamed' }, changed: false },
      { next: { ...skill, kind: 'mcp' }, changed: true },
      { next: { ...skill, id: 'other' }, changed: true },
      { next: undefined, changed: true },
    ];
    for (const { next, changed } of cases) {
      const before = drafts.get('conv-1');
      drafts.set('conv-1', { text: 'go', files: [], ...(before?.skill ? { skill: before.skill } : {}) });
      await drafts.flush();
      const pushes = peer.puts.length;
      drafts.set('conv-1', { text: 'go', files: [], ...(next ? { skill: next } : {}) });
      await drafts.flush();
      expect({ next, pushed: peer.puts.length > pushes }).toEqual({ next, pushed: changed });
    }
  });

  it('from a peer keeps only a string id, kind and title', () => {
    const { drafts } = make();
    drafts.applyRemote([
      ['a', { text: 't', skill: { id: 'x', kind: 'skill', title: 'X', run: 'rm -rf /' } }],
      ['b', { text: 't', skill: { id: 'x' } }],
      ['c', { text: 't', skill: JSON.parse('{"id":"x","kind":"mcp","__proto__":{"polluted":1}}') }],
      ['d', { text: 't', skill: { id: 7, kind: 'skill' } }],
    ]);
    expect(['a', 'b', 'c', 'd'].map((key) => drafts.get(key)?.skill)).toEqual([
      { id: 'x', kind: 'skill', title: 'X' },
      undefined,
      { id: 'x', kind: 'mcp' },
      undefined,
    ]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('draft conversation rows', () => {
  /** The conversation store's draft rows, with a write that may fail. */
  function fakeRows() {
    const calls: string[] = [];
    const rows = new Map<string, string>();
    let failing = false;
    return {
      calls,
      rows,
      fail: (on: boolean) => void (failing = on),
      writer: {
        save: async (id: string, row: { title: string; workspaceId?: string }) => {
          if (failing) throw new Error('database is locked');
          calls.push(`save ${id} "${row.title}" ${row.workspaceId ?? '-'}`);
          rows.set(id, row.title);
        },
        discard: async (id: string) => {
          if (failing) throw new Error('database is locked');
          calls.push(`discard ${id}`);
          rows.delete(id);
        },
      },
    };
  }

  it('are written 500 ms after a change, only when the title or workspace changed', async () => {
    const { drafts } = make();
    const rows = fakeRows();
    drafts.setRowWriter(rows.writer);
    const cases: [ComposerDraftArgs, string[]][] = [
      [
        [
          { text: '  Plan  ', files: [] },
          { title: '  Plan  ', workspaceId: 'w1' },
        ],
        ['save c1 "Plan" w1'],
      ],
      // The same title again (other files) is not written again.
      [
        [
          { text: '  Plan  ', files: ['/a'] },
          { title: 'Plan', workspaceId: 'w1' },
        ],
        [],
      ],
      [
        [
          { text: 'Plan', files: [] },
          { title: 'Plan', workspaceId: 'w2' },
        ],
        ['save c1 "Plan" w2'],
      ],
      // A picked skill alone is listed under the skill's title.
      [
        [{ text: '', files: [], skill: { id: 'pdf', kind: 'skill', title: 'PDF tools' } }, { title: '' }],
        ['save c1 "PDF tools" -'],
      ],
      [[{ text: '', files: [] }, { title: '' }], ['discard c1']],
      // Nothing listed, nothing to remove.
      [[{ text: '', files: [] }, { title: '' }], []],
    ];
    for (const [[draftValue, row], expected] of cases) {
      rows.calls.length = 0;
      drafts.set('c1', draftValue, row);
      await vi.advanceTimersByTimeAsync(499);
      expect(rows.calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect({ draftValue, calls: rows.calls }).toEqual({ draftValue, calls: expected });
    }
    // Without row information a key is never listed.
    drafts.set('c2', draft('kept out of the list'));
    await drafts.flush();
    expect(rows.rows.has('c2')).toBe(false);
  });

  it('a draft dropped to keep the 200 newest takes its row along; a kept one keeps its row', async () => {
    const { drafts } = make();
    const rows = fakeRows();
    drafts.setRowWriter(rows.writer);
    clock += 1;
    drafts.set('listed-old', draft('oldest idea'), { title: 'oldest idea' });
    clock += 1;
    drafts.set('listed-new', draft('newer idea'), { title: 'newer idea' });
    await drafts.flush();
    expect([...rows.rows.keys()]).toEqual(['listed-old', 'listed-new']);
    for (let i = 0; i < MAX_DRAFTS - 1; i += 1) {
      clock += 1;
      drafts.set(`conv-${i}`, draft(`draft ${i}`));
    }
    await drafts.flush();
    expect(drafts.get('listed-old')).toBeUndefined();
    expect(drafts.get('listed-new')).toEqual(draft('newer idea'));
    expect([...rows.rows.keys()]).toEqual(['listed-new']);
    expect(rows.calls.filter((c) => c.startsWith('discard'))).toEqual(['discard listed-old']);
  });

  it('wait for a writer, are written again after a failure, and stop once the key was sent', async () => {
    const { drafts, newChat } = make();
    const rows = fakeRows();
    drafts.set('c1', draft('typed before start-up ended'), { title: 'typed before start-up ended' });
    await drafts.flush();
    drafts.setRowWriter(rows.writer);
    await drafts.flush();
    expect(rows.calls).toEqual(['save c1 "typed before start-up ended" -']);

    rows.fail(true);
    drafts.set('c1', draft('second'), { title: 'second' });
    await drafts.flush();
    rows.fail(false);
    // The failed title is written with the next change even when that change keeps it.
    drafts.set('c1', draft('second '), { title: 'second ' });
    await drafts.flush();
    expect(rows.rows.get('c1')).toBe('second');

    const id = newChat.draftId(() => 'local-new');
    drafts.set(id, draft('about to be sent'), { title: 'about to be sent' });
    drafts.set(id, draft(''), { title: '' });
    new ComposerDraftBook(drafts, newChat).promote(id);
    drafts.set(id, draft('restored after a failed send'), { title: 'restored after a failed send' });
    await drafts.flush();
    expect(rows.rows.has(id)).toBe(false);
    expect(rows.calls.filter((c) => c.includes(id))).toEqual([]);
  });
});
