import { PendingInputs, asyncHookMessage, interjectionPrompt, pendingId } from './interjections';

const S = 'conv';

describe('pending inputs', () => {
  test('ids use the prefix and eight characters without look-alikes', () => {
    expect(pendingId('note')).toMatch(/^note-[abcdefghjkmnpqrstuvwxyz23456789]{8}$/);
    expect(pendingId('queue')).toMatch(/^queue-[abcdefghjkmnpqrstuvwxyz23456789]{8}$/);
  });

  test('a note being edited is not handed to the agent, and ending the edit wakes a waiting agent', async () => {
    const inbox = new PendingInputs();
    const note = inbox.addNote(S, 'use tabs');
    inbox.setEditing(S, note.id, true);
    expect(inbox.takeNotes(S)).toEqual([]);
    expect(inbox.hasPendingInput(S)).toBe(false);
    let woken = false;
    const waiting = inbox.waitForInput(S).then(() => (woken = true));
    await Promise.resolve();
    expect(woken).toBe(false);
    expect(inbox.setEditing(S, note.id, false)).toBe(true);
    await waiting;
    expect(woken).toBe(true);
    expect(inbox.takeNotes(S).map((n) => n.text)).toEqual(['use tabs']);
  });

  test('moving the only queued item into the notes leaves an unpaused empty queue and wakes the agent', async () => {
    const inbox = new PendingInputs();
    const item = inbox.enqueue(S, 'later');
    inbox.setPaused(S, true);
    expect(inbox.isPaused(S)).toBe(true);
    const waiting = inbox.waitForInput(S);
    expect(inbox.movePending(S, item.id, { kind: 'note', index: 5 })).toBe(true);
    await waiting;
    expect(inbox.isPaused(S)).toBe(false);
    expect(inbox.snapshotPending(S)).toMatchObject({
      notes: [{ id: item.id, text: 'later' }],
      queued: [],
      paused: false,
    });
    // The same move again changes nothing.
    expect(inbox.movePending(S, item.id, { kind: 'note', index: 0 })).toBe(false);
  });

  test('pausing an empty queue is ignored; a paused or edited head is not taken', () => {
    const inbox = new PendingInputs();
    inbox.setPaused(S, true);
    expect(inbox.isPaused(S)).toBe(false);
    const a = inbox.enqueue(S, 'a', { ctx: { model: 'm' } });
    inbox.enqueue(S, 'b');
    inbox.setPaused(S, true);
    expect(inbox.takeNextQueued(S)).toBeUndefined();
    inbox.setPaused(S, false);
    inbox.setEditing(S, a.id, true);
    expect(inbox.takeNextQueued(S)).toBeUndefined();
    inbox.setEditing(S, a.id, false);
    expect(inbox.takeNextQueued(S)).toMatchObject({ id: a.id, text: 'a', ctx: { model: 'm' } });
  });

  test('notes go to the head of the queue in order when a turn ends', () => {
    const inbox = new PendingInputs();
    inbox.enqueue(S, 'queued');
    inbox.addNote(S, 'n1');
    inbox.addNote(S, 'n2');
    expect(inbox.notesToQueue(S)).toBe(2);
    expect(inbox.snapshotPending(S).queued.map((q) => q.text)).toEqual(['n1', 'n2', 'queued']);
    expect(inbox.editPendingText(S, inbox.snapshotPending(S).queued[0]!.id, '   ')).toBe(false);
    inbox.clearPending(S);
    expect(inbox.snapshotPending(S)).toBe(inbox.snapshotPending('other'));
  });

  test('listeners hear every change with the session; the snapshot is cached until the next one', () => {
    const inbox = new PendingInputs();
    const sessions: string[] = [];
    inbox.subscribePendingSession((id) => sessions.push(id));
    inbox.addNote(S, 'x');
    const first = inbox.snapshotPending(S);
    expect(inbox.snapshotPending(S)).toBe(first);
    inbox.addNote(S, 'y');
    expect(inbox.snapshotPending(S)).not.toBe(first);
    expect(sessions).toEqual([S, S]);
  });

  test('a model switch is stored only while a turn listens, and releasing drops an untaken one', () => {
    const inbox = new PendingInputs();
    expect(inbox.requestModelSwitch(S, { model: 'b' })).toBe(false);
    const release = inbox.listenTurn(S);
    expect(inbox.requestModelSwitch(S, { model: 'b', groupCode: 'g' })).toBe(true);
    expect(inbox.takeModelSwitch(S)).toEqual({ model: 'b', groupCode: 'g' });
    expect(inbox.takeModelSwitch(S)).toBeUndefined();
    inbox.requestModelSwitch(S, { model: 'c' });
    release();
    expect(inbox.isTurnListening(S)).toBe(false);
    expect(inbox.takeModelSwitch(S)).toBeUndefined();
  });

  test('the drain hands notes and reports in order of arrival; texts are as the model reads them', () => {
    let clock = 10;
    const inbox = new PendingInputs(() => clock++);
    inbox.addReport(S, {
      kind: 'report',
      id: 'r',
      agentId: 'sub-1',
      description: 'd',
      ok: true,
      text: 'rep',
      steps: 1,
      toolCalls: 0,
      elapsedMs: 5,
      at: 5,
    });
    inbox.addNote(S, '  also check b  ');
    expect(inbox.drain(S).map((i) => i.kind)).toEqual(['report', 'note']);
    expect(interjectionPrompt('  also check b  ')).toBe(
      '<user_message sent_while_you_were_working="true">\nalso check b\n</user_message>\nThe user sent this while you were still working on the task above. Take it into account from here on — it may add a constraint, correct the direction, or answer something you were unsure about. Do not restart from scratch; continue the task with this in mind, and acknowledge it briefly in your reply.',
    );
    inbox.addAsyncHookOutput(S, { event: 'SubagentFinished', hookName: 'scan', text: 'done' });
    inbox.addAsyncHookOutput(undefined, { event: 'Notification', hookName: 'n', text: 'x' });
    expect(asyncHookMessage(inbox.drainAsyncHookOutputs(S))).toBe(
      '<context_from_hooks source="async">\n[Notification · n] x\n---\n[SubagentFinished · scan] done\n</context_from_hooks>',
    );
    expect(inbox.drainAsyncHookOutputs(S)).toEqual([]);
  });
});
