import { readFileSync } from 'node:fs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { diagPlatform } from './report';

// The platform facts a feedback report carries, asked of the real native host.

describe.skipIf(!cmdHostAvailable)(
  `diagPlatform over qv-cmd-host${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`,
  () => {
    let host: CmdHost;
    beforeEach(() => {
      host = new CmdHost();
      host.attach();
    });
    afterEach(() => host.close());

    test('answers the build target and the os-release name of this machine', async () => {
      const facts = await diagPlatform();
      const expected: Record<string, string> = { x64: 'linux-x86_64', arm64: 'linux-aarch64' };
      expect(facts?.target).toBe(expected[process.arch] ?? 'linux-unknown');
      const release = readFileSync('/etc/os-release', 'utf8');
      const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(release)?.[1];
      expect(pretty).toBeTruthy();
      expect(facts?.os_version).toContain(pretty!);
    });
  },
);

test('the browser build has no platform facts', async () => {
  expect(await diagPlatform()).toBeNull();
});
