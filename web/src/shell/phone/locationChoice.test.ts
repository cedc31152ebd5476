import { createLocationChoice } from './locationChoice';
import type { PhoneDevice } from './remoteDeviceList';

const online: PhoneDevice = { deviceId: 'mac', name: 'Mac', online: true, platform: 'macos' };
const offline: PhoneDevice = { deviceId: 'box', name: 'Box', online: false, platform: 'linux' };

function harness() {
  let settle: { resolve: () => void; reject: (e: Error) => void } | undefined;
  const log: string[] = [];
  const choice = createLocationChoice({
    connect: (id) =>
      new Promise<void>((resolve, reject) => {
        log.push(`connect ${id}`);
        settle = { resolve, reject };
      }),
    backToLocal: async () => void log.push('local'),
    offline: (d) => void log.push(`offline ${d.name}`),
    failed: (e) => void log.push(`failed ${(e as Error).message}`),
    changed: () => undefined,
  });
  return { choice, log, settle: () => settle! };
}

describe('choosing where chats run', () => {
  test('an offline computer only warns', async () => {
    const h = harness();
    await h.choice.choose(offline);
    expect(h.log).toEqual(['offline Box']);
    expect(h.choice.connecting()).toBeUndefined();
  });

  test('a failed connection is reported and clears the spinner', async () => {
    const h = harness();
    const done = h.choice.choose(online);
    expect(h.choice.connecting()).toBe('mac');
    h.settle().reject(new Error('offline'));
    await done;
    expect(h.log).toEqual(['connect mac', 'failed offline']);
    expect(h.choice.connecting()).toBeUndefined();
  });

  test('the local chip during a connection cancels it; success then goes back to local', async () => {
    const h = harness();
    const done = h.choice.choose(online);
    await h.choice.chooseLocal();
    expect(h.choice.connecting()).toBeUndefined();
    expect(h.log).toEqual(['connect mac']);
    h.settle().resolve();
    await done;
    expect(h.log).toEqual(['connect mac', 'local']);
  });

  test('a cancelled connection that fails reports nothing', async () => {
    const h = harness();
    const done = h.choice.choose(online);
    await h.choice.chooseLocal();
    h.settle().reject(new Error('late'));
    await done;
    expect(h.log).toEqual(['connect mac']);
  });
});
