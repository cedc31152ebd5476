// @vitest-environment jsdom
import { t } from '../../core/i18n/i18n';
import { uiStore } from '../../core/settings/uiStore';
import { PageExecutor, type ExecutorStatus, type PageRemoteControl } from '../../remote/executor/pageControl';
import { traySnapshot } from './TrayHost';
import { buildTrayModel } from './trayModel';

function executorWith(status: Partial<ExecutorStatus>): PageRemoteControl {
  const full: ExecutorStatus = {
    enabled: true,
    authed: true,
    paused: false,
    socket: 'connecting',
    deviceId: 'dev-1',
    lastError: '',
    ...status,
  };
  const none = () => () => undefined;
  return {
    control: { subscribe: none } as unknown as PageRemoteControl['control'],
    log: { subscribe: none } as unknown as PageRemoteControl['log'],
    executorStatus: () => full,
    subscribeStatus: none,
    deviceName: () => 'Desk',
    shutdown: async () => undefined,
  };
}

describe('the tray snapshot of remote control', () => {
  beforeEach(() => {
    uiStore.setState({ remoteControlEnabled: true });
  });

  const sources = {
    remote: { snapshot: () => ({ mode: { kind: 'local' } }) as never, subscribe: () => () => undefined },
  };

  test.each([
    ['the relay refused the connection: too many sessions open', true],
    ['', false],
  ])('a reconnect after %j names its reason: %s', (lastError, named) => {
    const executor = new PageExecutor(async () => undefined);
    executor.use(executorWith({ lastError }));
    const text = buildTrayModel(traySnapshot(sources, { status: () => 'authenticated' }, executor), t).remote.text;
    if (named) {
      expect(text).toBe(
        t('tray:remote.connectingWithReason', { reason: `${Array.from(lastError).slice(0, 40).join('')}…` }),
      );
    } else expect(text).toBe(t('tray:remote.connecting'));
  });
});
