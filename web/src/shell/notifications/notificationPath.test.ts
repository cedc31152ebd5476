import { describe, expect, test } from 'vitest';
import type { NotificationTarget } from '../../agent/notify/notificationTypes';
import { openNotificationTarget, type TargetDevices } from './notificationPath';

function devices(controlled: string | undefined, fail = false) {
  const calls: string[] = [];
  const fake: TargetDevices = {
    thisDeviceId: () => 'here',
    controlledDeviceId: () => controlled,
    enterRemoteMode: async (id) => {
      calls.push(`enter ${id}`);
      if (fail) throw new Error('offline');
    },
    leaveRemoteMode: async () => {
      calls.push('leave');
      if (fail) throw new Error('stuck');
    },
  };
  return { fake, calls };
}

describe('openNotificationTarget', () => {
  test.each<[string, NotificationTarget | undefined, string | undefined, string[], string]>([
    ['another device while local', { sessionId: 's1', deviceId: 'desk' }, undefined, ['enter desk'], '/chat/s1'],
    [
      'another device while controlling a third',
      { sessionId: 's1', deviceId: 'desk' },
      'lab',
      ['enter desk'],
      '/chat/s1',
    ],
    ['the controlled device', { sessionId: 's1', deviceId: 'desk' }, 'desk', [], '/chat/s1'],
    ['this device while local', { sessionId: 's1', deviceId: 'here' }, undefined, [], '/chat/s1'],
    ['this device named while controlling', { sessionId: 's1', deviceId: 'here' }, 'desk', [], '/chat/s1'],
    ['no device, a session, while controlling', { sessionId: 's1' }, 'desk', ['leave'], '/chat/s1'],
    ['no device, a route only, while controlling', { route: '/tasks?task=t1' }, 'desk', [], '/tasks?task=t1'],
    ['no device, a session, while local', { sessionId: 's1' }, undefined, [], '/chat/s1'],
    ['a chat route with its query', { sessionId: 's1', route: '/chat/s1?run=r2' }, undefined, [], '/chat/s1?run=r2'],
    ['no target', undefined, 'desk', [], '/notifications'],
  ])('%s', async (_name, target, controlled, switches, path) => {
    const { fake, calls } = devices(controlled);
    const opened: string[] = [];
    await openNotificationTarget(target, (p) => opened.push(p), fake);
    expect(calls).toEqual(switches);
    expect(opened).toEqual([path]);
  });

  test.each<[string, NotificationTarget, string | undefined, string]>([
    ['entering', { sessionId: 's1', deviceId: 'desk' }, undefined, 'enter desk'],
    ['leaving', { sessionId: 's1' }, 'desk', 'leave'],
  ])('a failure while %s still opens the target', async (_name, target, controlled, call) => {
    const { fake, calls } = devices(controlled, true);
    const opened: string[] = [];
    await openNotificationTarget(target, (p) => opened.push(p), fake);
    expect(calls).toEqual([call]);
    expect(opened).toEqual(['/chat/s1']);
  });
});
