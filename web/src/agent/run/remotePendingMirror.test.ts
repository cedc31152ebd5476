import { describe, expect, it } from 'vitest';
import { PendingInputs } from '../loop/interjections';
import { RemotePendingMirror, pendingSnapshotFrom, remoteAwarePending } from './remotePendingMirror';

const note = (id: string, text = id, at = 1) => ({ id, text, at });

describe('snapshots sent by the executor', () => {
  it.each([
    { name: 'not an object', value: 'notes', expected: undefined },
    { name: 'a list', value: [note('a')], expected: undefined },
    { name: 'no known field', value: { items: [note('a')] }, expected: undefined },
    {
      name: 'items without an id or text are skipped, a bad time reads 0',
      value: { notes: [note('a'), { text: 'no id' }, { id: 'b' }, { id: 'c', text: 'c', at: 'soon' }] },
      expected: { notes: [note('a'), { id: 'c', text: 'c', at: 0 }], queued: [], paused: false, editing: [] },
    },
    {
      name: 'editing marks only notes that exist; paused must be true',
      value: { notes: [note('a')], queued: [note('q')], paused: 'yes', editing: ['a', 'q', 7] },
      expected: { notes: [note('a')], queued: [note('q')], paused: false, editing: ['a'] },
    },
    {
      name: 'extra fields of an item are not copied',
      value: JSON.parse('{"queued":[{"id":"q","text":"t","at":2,"ctx":{"model":"x"},"__proto__":{"polluted":1}}]}'),
      expected: { notes: [], queued: [note('q', 't', 2)], paused: false, editing: [] },
    },
  ])('$name', ({ value, expected }) => {
    expect(pendingSnapshotFrom(value)).toEqual(expected);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('cuts a text longer than 100,000 characters', () => {
    const snapshot = pendingSnapshotFrom({ notes: [note('a', 'x'.repeat(100_050))] });
    expect(snapshot?.notes[0]?.text.length).toBe(100_000);
  });
});

describe('the mirror', () => {
  it('keeps the last snapshot per session, stable between changes, and drops empty sessions', () => {
    const mirror = new RemotePendingMirror();
    let calls = 0;
    mirror.subscribePending(() => void (calls += 1));
    expect(mirror.replace('s', { queued: [note('a')] })).toBe(true);
    const first = mirror.snapshotPending('s');
    expect(mirror.snapshotPending('s')).toBe(first);
    // Not a snapshot: nothing changes.
    expect(mirror.replace('s', null)).toBe(false);
    expect(mirror.snapshotPending('s')).toBe(first);
    expect(calls).toBe(1);
    mirror.replace('s', { notes: [], queued: [] });
    expect(mirror.snapshotPending('s')).toEqual({ notes: [], queued: [], paused: false, editing: [] });
    expect(mirror.snapshotPending('s')).toBe(mirror.snapshotPending('other'));
  });

  it('changes ahead of the executor: add, edit, move and remove', () => {
    const mirror = new RemotePendingMirror();
    mirror.replace('s', { notes: [note('n1')], queued: [note('q1'), note('q2')], editing: ['n1'] });
    mirror.addNote('s', note('n2', 'later', 9));
    expect(mirror.edit('s', 'q2', 'second, edited')).toBe(true);
    expect(mirror.edit('s', 'missing', 'x')).toBe(false);
    // The edited note moves to the queue's head and loses its editing mark.
    expect(mirror.move('s', 'n1', { kind: 'queue', index: -3 })).toBe(true);
    expect(mirror.move('s', 'q1', { kind: 'queue', index: 1 })).toBe(false);
    expect(mirror.move('s', 'q2', { kind: 'note', index: 99 })).toBe(true);
    expect(mirror.snapshotPending('s')).toEqual({
      notes: [note('n2', 'later', 9), note('q2', 'second, edited')],
      queued: [note('n1'), note('q1')],
      paused: false,
      editing: [],
    });
    expect(mirror.remove('s', 'q1')).toBe(true);
    expect(mirror.remove('s', 'q1')).toBe(false);
    for (const id of ['n1', 'n2', 'q2']) mirror.remove('s', id);
    expect(mirror.snapshotPending('s').notes).toEqual([]);
  });

  it('clearing forgets every session', () => {
    const mirror = new RemotePendingMirror();
    mirror.replace('a', { notes: [note('x')] });
    mirror.replace('b', { queued: [note('y')] });
    mirror.clear();
    expect([mirror.snapshotPending('a').notes, mirror.snapshotPending('b').queued]).toEqual([[], []]);
  });
});

describe('the tray’s source', () => {
  it('shows this page’s inbox locally and the mirror while remote, telling of each change', () => {
    const local = new PendingInputs();
    const mirror = new RemotePendingMirror();
    const modeListeners = new Set<() => void>();
    let remote = false;
    const view = remoteAwarePending(
      local,
      mirror,
      () => remote,
      (listener) => {
        modeListeners.add(listener);
        return () => modeListeners.delete(listener);
      },
    );
    const told: string[] = [];
    const off = view.subscribePending(() =>
      told.push(
        view
          .snapshotPending('s')
          .notes.map((n) => n.text)
          .join(),
      ),
    );
    local.addNote('s', 'here');
    mirror.replace('s', { notes: [note('n', 'there')] });
    remote = true;
    for (const listener of modeListeners) listener();
    expect(told).toEqual(['here', 'here', 'there']);
    expect(view.snapshotPending('s')).toBe(mirror.snapshotPending('s'));
    off();
    mirror.clear();
    expect(told).toEqual(['here', 'here', 'there']);
  });

  it('pauses this page’s queue locally and refuses while the inbox is another computer’s', () => {
    const local = new PendingInputs();
    let remote = false;
    const view = remoteAwarePending(
      local,
      new RemotePendingMirror(),
      () => remote,
      () => () => undefined,
    );
    local.enqueue('s', 'later');
    expect(view.setPaused('s', true)).toBe(true);
    expect(local.takeNextQueued('s')).toBeUndefined();
    remote = true;
    expect(view.setPaused('s', false)).toBe(false);
    expect(local.snapshotPending('s').paused).toBe(true);
  });
});
