import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { LOCAL_COMPUTER } from '../computer/activeComputer';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { revealInFinder } from './bridge';
import { openPath } from '../device/openHere';

// open_path and reveal_path through the test host, on a private session bus. The default
// handler is a fake application registered in the temporary HOME's XDG folders; it only logs
// what it was given. The file manager is a mock FileManager1 service on that bus.

const PYTHON = '/usr/bin/python3';
const MOCK_ARGS = ['org.freedesktop.FileManager1', '/org/freedesktop/FileManager1', 'org.freedesktop.FileManager1'];

async function startBus(): Promise<{ address: string; daemon: ChildProcess }> {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise<string>((resolve, reject) => {
    createInterface({ input: daemon.stdout! }).once('line', (line) => resolve(line.trim()));
    daemon.once('exit', () => reject(new Error('dbus-daemon exited')));
  });
  return { address, daemon };
}

function gdbus(address: string, method: string, ...args: string[]) {
  return spawnSync(
    'gdbus',
    ['call', '--session', '--dest', MOCK_ARGS[0]!, '--object-path', MOCK_ARGS[1]!, '--method', method, ...args],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8' },
  );
}

async function startFileManager(address: string): Promise<ChildProcess> {
  const mock = spawn(PYTHON, ['-m', 'dbusmock', '--session', ...MOCK_ARGS], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: 'ignore',
  });
  for (let i = 0; i < 100; i++) {
    if (gdbus(address, 'org.freedesktop.DBus.Mock.AddMethod', MOCK_ARGS[2]!, 'ShowItems', 'ass', '', '').status === 0)
      return mock;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  mock.kill();
  throw new Error('the mock file manager did not start');
}

/** A fake default application for text, scripts and folders; it appends its arguments to a log. */
function installFakeHandler(home: string): string {
  const log = join(home, 'opened.log');
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'fake-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  chmodSync(join(bin, 'fake-open'), 0o755);
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  const types = ['text/plain', 'application/x-shellscript', 'application/x-executable', 'inode/directory'];
  writeFileSync(
    join(apps, 'fake-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Open\nExec=${join(bin, 'fake-open')} %f\nMimeType=${types.join(';')};\n`,
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    `[Default Applications]\n${types.map((type) => `${type}=fake-open.desktop`).join('\n')}\n`,
  );
  return log;
}

async function logged(log: string, lines: number): Promise<string[]> {
  for (let i = 0; i < 100; i++) {
    const text = existsSync(log) ? readFileSync(log, 'utf8') : '';
    const got = text.split('\n').filter(Boolean);
    if (got.length >= lines) return got;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

describe.skipIf(!cmdHostAvailable)(
  `opening and revealing over qv-cmd-host${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`,
  () => {
    let bus: { address: string; daemon: ChildProcess };
    let host: CmdHost;
    let log: string;
    let fileManager: ChildProcess | null = null;

    beforeEach(async () => {
      bus = await startBus();
      host = new CmdHost([], () => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_DATA_DIRS: '/usr/share' }));
      host.attach();
      log = installFakeHandler(host.home);
    });
    afterEach(async () => {
      await host.close();
      fileManager?.kill();
      fileManager = null;
      bus.daemon.kill();
    });

    test('a document opens with the default application of its type', async () => {
      const file = join(host.home, 'notes.txt');
      writeFileSync(file, 'hello');
      await openPath(LOCAL_COMPUTER, file);
      expect(await logged(log, 1)).toEqual([file]);
    });

    test('a script is handed to its handler and never run', async () => {
      const marker = join(host.home, 'ran');
      const script = join(host.home, 'run.sh');
      writeFileSync(script, `#!/bin/sh\ntouch '${marker}'\n`);
      chmodSync(script, 0o755);
      await openPath(LOCAL_COMPUTER, script);
      expect(await logged(log, 1)).toEqual([script]);
      expect(existsSync(marker)).toBe(false);
    });

    test.each([
      ['a missing file', (home: string) => join(home, 'nope.txt')],
      [
        'a dangling link',
        (home: string) => {
          const link = join(home, 'dangling');
          symlinkSync(join(home, 'gone'), link);
          return link;
        },
      ],
    ])('%s is NOT_FOUND with the path as sent, for both commands', async (_name, make) => {
      const path = make(host.home);
      await expect(openPath(LOCAL_COMPUTER, path)).rejects.toBe(`NOT_FOUND: no such file or directory: ${path}`);
      await expect(revealInFinder(LOCAL_COMPUTER.files, path)).rejects.toBe(
        `NOT_FOUND: no such file or directory: ${path}`,
      );
    });

    test('reveal asks the file manager to show the item', async () => {
      fileManager = await startFileManager(bus.address);
      const file = join(host.home, 'a b.txt');
      writeFileSync(file, 'x');
      await revealInFinder(LOCAL_COMPUTER.files, file);
      const calls = gdbus(bus.address, 'org.freedesktop.DBus.Mock.GetCalls').stdout;
      expect(calls).toContain("'ShowItems'");
      expect(calls).toContain(`file://${host.home}/a%20b.txt`);
      expect(existsSync(log)).toBe(false);
    });

    test('without a file manager service, reveal opens the folder that holds the item', async () => {
      const dir = join(host.home, 'docs');
      mkdirSync(dir);
      writeFileSync(join(dir, 'x.txt'), 'x');
      await revealInFinder(LOCAL_COMPUTER.files, join(dir, 'x.txt'));
      expect(await logged(log, 1)).toEqual([dir]);
    });
  },
);
