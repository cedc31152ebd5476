import { canPickWorkspace } from './canPickWorkspace';

describe('whether a workspace folder can be picked', () => {
  test.each([
    ['locally with a chooser', true, { kind: 'local' } as const, true],
    ['locally without one', false, { kind: 'local' } as const, false],
    [
      'controlling a Linux computer from a phone',
      false,
      { kind: 'remote', device: { platform: 'linux' } } as const,
      true,
    ],
    ['controlling an Android device', true, { kind: 'remote', device: { platform: 'android' } } as const, false],
    ['controlling an iOS device', true, { kind: 'remote', device: { platform: 'iOS' } } as const, false],
    ['controlling a device of unknown platform', false, { kind: 'remote', device: {} } as const, true],
  ])('%s', (_name, canPickWorkspaceDir, remote, expected) => {
    expect(canPickWorkspace({ canPickWorkspaceDir }, remote)).toBe(expected);
  });
});
