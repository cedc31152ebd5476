import { FakeShell } from '../../../test/fakeShell';
import { getHost } from './nativeHost';

describe('application host notifications', () => {
  test('native show carries the payload record with the translated action label', async () => {
    const shell = new FakeShell().on('notify_native_available', () => true).on('notify_show', () => true);
    const shown = await getHost().notifications.show({
      id: 'n1',
      title: 'Done',
      sound: true,
      extra: { sessionId: 's' },
    });
    expect(shown).toBe(true);
    expect(shell.callsOf('notify_show')[0]!.args).toEqual({
      payload: {
        id: 'n1',
        title: 'Done',
        body: null,
        sound: true,
        threadId: null,
        actionLabel: 'Open',
        extra: { sessionId: 's' },
      },
    });
  });

  test('a false native answer falls back to the plugin when its permission is granted', async () => {
    const shell = new FakeShell()
      .on('notify_native_available', () => true)
      .on('notify_show', () => false)
      .on('plugin:notification|is_permission_granted', () => true)
      .on('plugin:notification|notify', () => null);
    const body = 'x'.repeat(61);
    expect(await getHost().notifications.show({ id: 'n', title: 'T', body, sound: true, threadId: 't' })).toBe(true);
    expect(shell.callsOf('plugin:notification|notify')[0]!.args.options).toMatchObject({
      title: 'T',
      body,
      group: 't',
      sound: 'default',
      largeBody: body,
    });
    expect(shell.callsOf('notify_native_available')).toHaveLength(1);
  });

  test('permission falls back to the plugin state and never rejects', async () => {
    new FakeShell()
      .on('notify_native_available', () => {
        throw 'x';
      })
      .on('plugin:notification|is_permission_granted', () => false)
      .on('plugin:notification|request_permission', () => 'denied');
    const n = getHost().notifications;
    expect(await n.permission()).toBe('prompt');
    expect(await n.request()).toBe('denied');
    expect(await n.permission()).toBe('denied');
    await expect(n.setBadge(3)).resolves.toBeUndefined();
  });
});
