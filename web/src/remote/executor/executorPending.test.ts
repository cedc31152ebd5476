import { PendingInputs } from '../../agent/loop/interjections';
import { executorPending } from './executorPending';

/** The service over a real inbox; the store's actions are the inbox's own operations. */
function rig() {
  const inbox = new PendingInputs();
  const enqueued: unknown[][] = [];
  const service = executorPending({
    snapshot: (cid) => inbox.snapshotPending(cid),
    subscribe: (listener) => inbox.subscribePendingSession(listener),
    enqueue: (cid, id, text, binding) => {
      enqueued.push([cid, id, text, binding]);
      inbox.enqueue(cid, text, { id, ctx: binding });
      return true;
    },
    editPending: (cid, id, text) => inbox.editPendingText(cid, id, text),
    setPendingEditing: (cid, id, on) => inbox.setEditing(cid, id, on),
    movePending: (cid, id, target) => inbox.movePending(cid, id, target),
    removePending: (cid, id) => inbox.removePending(cid, id),
    resumeQueue: (cid) => (inbox.setPaused(cid, false), true),
    clearPending: (cid) => inbox.clearPending(cid),
  });
  return { inbox, service, enqueued };
}

test('a controller queues, rewords, reorders and removes messages of a conversation here', () => {
  const { inbox, service, enqueued } = rig();
  const told: string[] = [];
  service.subscribe((cid) => told.push(cid));
  expect(service.apply('c1', { op: 'enqueue', id: 'queue-aaaa2222', text: 'first', model: 'm', groupCode: 'g' })).toBe(
    true,
  );
  expect(service.apply('c1', { op: 'enqueue', id: 'queue-bbbb3333', text: 'second', model: 'm' })).toBe(true);
  expect(enqueued[0]).toEqual(['c1', 'queue-aaaa2222', 'first', { model: 'm', groupCode: 'g' }]);
  expect(service.apply('c1', { op: 'editing', id: 'queue-bbbb3333', on: true })).toBe(true);
  expect(service.apply('c1', { op: 'edit', id: 'queue-bbbb3333', text: 'second, reworded' })).toBe(true);
  expect(service.apply('c1', { op: 'editing', id: 'queue-bbbb3333', on: false })).toBe(true);
  expect(service.apply('c1', { op: 'move', id: 'queue-bbbb3333', kind: 'queue', index: 0 })).toBe(true);
  expect(service.snapshot('c1').queued.map((q) => q.text)).toEqual(['second, reworded', 'first']);
  expect(service.apply('c1', { op: 'remove', id: 'queue-aaaa2222' })).toBe(true);
  expect(service.snapshot('c1').queued.map((q) => q.id)).toEqual(['queue-bbbb3333']);
  expect(told.every((cid) => cid === 'c1') && told.length > 0).toBe(true);
  expect(service.apply('c1', { op: 'clear' })).toBe(true);
  expect(inbox.snapshotPending('c1').queued).toEqual([]);
});

test.each([
  ['no record', null],
  ['an unknown operation', { op: 'pause', id: 'queue-aaaa2222' }],
  ['an enqueue without a model', { op: 'enqueue', id: 'queue-aaaa2222', text: 'x' }],
  ['an enqueue with a blank text', { op: 'enqueue', id: 'queue-aaaa2222', text: '   ', model: 'm' }],
  ['an enqueue under a malformed id', { op: 'enqueue', id: '../x', text: 'x', model: 'm' }],
  ['a text over the limit', { op: 'enqueue', id: 'queue-aaaa2222', text: 'x'.repeat(100_001), model: 'm' }],
  ['a move to another kind of list', { op: 'move', id: 'queue-aaaa2222', kind: 'inbox', index: 0 }],
  ['a move to no index', { op: 'move', id: 'queue-aaaa2222', kind: 'note', index: Number.NaN }],
  ['editing without on', { op: 'editing', id: 'queue-aaaa2222' }],
  ['an edit of an unknown item', { op: 'edit', id: 'queue-zzzz9999', text: 'x' }],
])('refuses %s and changes nothing', (_name, operation) => {
  const { service, enqueued } = rig();
  expect(service.apply('c1', operation)).toBe(false);
  expect(enqueued).toEqual([]);
  expect(service.snapshot('c1').queued).toEqual([]);
});
