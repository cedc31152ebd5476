import { describe, expect, test } from 'vitest';
import { isWatchingTarget } from './delivery';
import type { NotificationPresence } from './notificationTypes';
import { turnEndNotification, type TurnEndFacts } from './templates';

const end = (over: Partial<TurnEndFacts>): TurnEndFacts => ({
  kind: 'turn.done',
  title: 'Rename the   release\nnotes',
  target: { sessionId: 's1' },
  origin: { remoteInitiated: false },
  run: { route: 'local', durationMs: 4200 },
  ...over,
});

describe('the notification of a finished turn', () => {
  test.each([
    ['a local turn done', end({}), 'Conversation finished', 'Rename the release notes'],
    [
      'a local turn done without a question',
      end({ title: '  ' }),
      'Conversation finished',
      'Open the session to see the result',
    ],
    [
      'a remote turn done',
      end({ title: 'Desk', run: { route: 'remote', durationMs: 1 } }),
      'Conversation finished on Desk',
      'Open the session to see the result',
    ],
    ['a local turn failed', end({ kind: 'turn.error', message: 'HTTP 502' }), 'Conversation failed', 'HTTP 502'],
    [
      'a local turn failed without a message',
      end({ kind: 'turn.error' }),
      'Conversation failed',
      'Rename the release notes',
    ],
    [
      'a remote turn failed without a message',
      end({ kind: 'turn.error', title: 'Desk', run: { route: 'remote', durationMs: 1 } }),
      'Conversation failed on Desk',
      'Open the session to see the error details',
    ],
    [
      'credits ran out',
      end({ kind: 'credits.exhausted' }),
      'Out of credits; the task has stopped',
      '"Rename the release notes" will continue once you check in or top up',
    ],
    [
      'credits ran out on a remote turn',
      end({ kind: 'credits.exhausted', title: 'Desk', run: { route: 'remote', durationMs: 1 } }),
      'Out of credits; the task has stopped',
      'You can continue after checking in or topping up',
    ],
  ])('%s', (_name, facts, title, body) => {
    const n = turnEndNotification(facts);
    expect(n).toMatchObject({ kind: facts.kind, title, body, target: { sessionId: 's1' } });
  });

  test('the run facts keep the route as the channel the delivery rules read', () => {
    expect(turnEndNotification(end({})).run).toEqual({ route: 'local', channel: 'local', durationMs: 4200 });
    const remote = turnEndNotification(end({ title: 'Desk', run: { route: 'remote', durationMs: 9 } }));
    expect(remote.origin).toEqual({ remoteInitiated: false, deviceName: 'Desk' });
  });

  test('a long question is cut for the credits body', () => {
    const body = turnEndNotification(end({ kind: 'credits.exhausted', title: 'x'.repeat(80) })).body!;
    expect(body.startsWith(`"${'x'.repeat(59)}…"`)).toBe(true);
  });

  describe('who counts as watching the conversation it points at', () => {
    const remoteEnd = end({
      title: 'Desk',
      target: { sessionId: 's1', deviceId: 'desk-1' },
      run: { route: 'remote', durationMs: 1 },
    });
    const seen = (over: Partial<NotificationPresence>): NotificationPresence => ({
      visible: true,
      focused: true,
      route: '/chat/s1',
      ...over,
    });
    test.each([
      [
        'a remote turn, its conversation open while controlling that computer',
        remoteEnd,
        seen({ remoteDeviceId: 'desk-1' }),
        true,
      ],
      [
        'a remote turn, the same conversation id open while controlling another computer',
        remoteEnd,
        seen({ remoteDeviceId: 'lab-2' }),
        false,
      ],
      ['a remote turn, the same conversation id open on this computer', remoteEnd, seen({}), false],
      [
        'a remote turn, another conversation open',
        remoteEnd,
        seen({ route: '/chat/s2', remoteDeviceId: 'desk-1' }),
        false,
      ],
      ['a remote turn, the window not focused', remoteEnd, seen({ focused: false, remoteDeviceId: 'desk-1' }), false],
      ['a local turn, its conversation open here', end({}), seen({}), true],
      [
        'a local turn, the same conversation id open while controlling a computer',
        end({}),
        seen({ remoteDeviceId: 'desk-1' }),
        false,
      ],
    ])('%s', (_name, facts, presence, watching) => {
      expect(isWatchingTarget(presence, turnEndNotification(facts))).toBe(watching);
    });

    test('the target keeps the device id a remote turn names', () => {
      expect(turnEndNotification(remoteEnd).target).toEqual({ sessionId: 's1', deviceId: 'desk-1' });
    });
  });
});
