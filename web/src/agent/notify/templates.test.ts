import { describe, expect, test } from 'vitest';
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
});
