import { LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { canPickWorkspace } from './canPickWorkspace';

const link: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};
const controlling = (platform?: string) =>
  remoteComputer({ id: 'd', name: 'Desk' }, link, platform === undefined ? {} : { platform });

describe('whether a workspace folder can be picked', () => {
  test.each([
    ['locally with a chooser', true, LOCAL_COMPUTER, true],
    ['locally without one', false, LOCAL_COMPUTER, false],
    ['controlling a Linux computer from a phone', false, controlling('linux'), true],
    ['controlling an Android device', true, controlling('android'), false],
    ['controlling an iOS device', true, controlling('iOS'), false],
    ['controlling a device of unknown platform', false, controlling(), true],
  ])('%s', (_name, canPickWorkspaceDir, computer, expected) => {
    expect(canPickWorkspace({ canPickWorkspaceDir }, computer)).toBe(expected);
  });
});
