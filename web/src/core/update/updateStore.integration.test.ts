import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeService, type FakeService } from '../../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { checkForUpdate, downloadAndInstall } from '../shell';
import { createUpdateStore } from './updateStore';

const hasMinisign = (() => {
  try {
    execFileSync('minisign', ['-v'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// One update through the test host's real updater plugin: the manifest and the package come from
// the fake service, the package is checked against a key made for the test, and the install
// target is a copy of a program under the test HOME (APPIMAGE), never the running binary.
describe.skipIf(!cmdHostAvailable || !hasMinisign)(
  `an update over qv-cmd-host${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`,
  // Making minisign keys takes a while (scrypt), more so on a busy machine.
  { timeout: 30_000 },
  () => {
    let fake: FakeService;
    let host: CmdHost;
    let keys: string;

    beforeEach(async () => {
      keys = mkdtempSync(join(tmpdir(), 'qv-update-keys-'));
      execFileSync('minisign', ['-G', '-W', '-p', join(keys, 'key.pub'), '-s', join(keys, 'key.sec')], {
        stdio: 'ignore',
      });
      fake = await startFakeService({});
    }, 30_000);
    afterEach(async () => {
      await host?.close();
      await fake.close();
      rmSync(keys, { recursive: true, force: true });
    });

    async function offerPackage(signWith: 'test' | 'other') {
      const pkg = join(keys, 'pkg');
      writeFileSync(pkg, '#!/bin/sh\necho new version\n'.repeat(20_000));
      let secret = join(keys, 'key.sec');
      if (signWith === 'other') {
        secret = join(keys, 'other.sec');
        execFileSync('minisign', ['-G', '-W', '-p', join(keys, 'other.pub'), '-s', secret], { stdio: 'ignore' });
      }
      execFileSync('minisign', ['-S', '-s', secret, '-m', pkg, '-x', `${pkg}.minisig`], { stdio: 'ignore' });
      const body = readFileSync(pkg);
      fake.addRoute('GET', /^\/download\/quorvik\/updater\/linux\/x86_64\//, (ctx) => {
        ctx.res.writeHead(200, { 'content-type': 'application/json' }).end(
          JSON.stringify({
            version: '99.0.0',
            notes: 'The next one',
            pub_date: '2026-12-16T00:00:00Z',
            platforms: {
              'linux-x86_64': { url: `${fake.apiBase}/pkg`, signature: readFileSync(`${pkg}.minisig`, 'utf8') },
            },
          }),
        );
      });
      fake.addRoute('GET', '/pkg', (ctx) => {
        ctx.res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body);
      });
      host = new CmdHost(
        ['--service-origin', fake.url, '--updater-key', readFileSync(join(keys, 'key.pub'), 'utf8')],
        (home) => ({ APPIMAGE: join(home, 'Apps', 'Quorvik.AppImage') }),
      );
      const target = join(host.home, 'Apps', 'Quorvik.AppImage');
      execFileSync('mkdir', ['-p', join(host.home, 'Apps')]);
      writeFileSync(target, '#!/bin/sh\necho old version\n', { mode: 0o755 });
      host.attach();
      return { target, body };
    }

    function store() {
      return createUpdateStore({
        channel: () => 'desktop',
        check: () => checkForUpdate(),
        downloadAndInstall,
        relaunch: async () => undefined,
        now: () => Date.now(),
      });
    }

    test('a package signed with the test key is installed over the target and the store is ready', async () => {
      const { target, body } = await offerPackage('test');
      const s = store();
      const phases: string[] = [];
      s.subscribe((state) => phases.push(state.stage.phase));
      await s.getState().check({ manual: true });
      expect(s.getState().stage).toMatchObject({
        phase: 'available',
        info: { version: '99.0.0', notes: 'The next one' },
      });
      let lastProgress: unknown = null;
      s.subscribe((state) => {
        if (state.stage.phase === 'downloading') lastProgress = state.stage;
      });
      await s.getState().install();
      expect(s.getState().stage).toEqual({ phase: 'ready' });
      expect(lastProgress).toEqual({ phase: 'downloading', downloaded: body.length, total: body.length });
      expect(phases.filter((p) => p === 'downloading').length).toBeGreaterThan(2);
      expect(readFileSync(target)).toEqual(body);
    });

    test('a package signed with another key ends in error and leaves the target alone', async () => {
      const { target } = await offerPackage('other');
      const s = store();
      await s.getState().check({ manual: true });
      await s.getState().install();
      expect(s.getState().stage.phase).toBe('error');
      expect(readFileSync(target, 'utf8')).toBe('#!/bin/sh\necho old version\n');
      expect(existsSync(`${target}.update`)).toBe(false);
    });
  },
);
