/**
 * A private desktop for tests that drive real applications: an X server, a session bus with the
 * accessibility bus, a window manager and a runtime folder of its own, so no two desktops meet.
 */
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Readable } from 'node:stream';

export const FIXTURE_PATH = process.env.QV_GUI_FIXTURE ?? resolve(__dirname, '../../build/qv-gui-fixture');

const PROGRAMS = ['/usr/bin/Xvfb', '/usr/bin/dbus-daemon', '/usr/bin/openbox', '/usr/libexec/at-spi-bus-launcher'];

/** Why a desktop cannot be made here, or null. */
export function privateDesktopMissing(): string | null {
  const missing = [...PROGRAMS, FIXTURE_PATH].filter((p) => !existsSync(p));
  return missing.length ? `desktop programs missing: ${missing.join(', ')}` : null;
}

function firstLine(stream: Readable, ms: number): Promise<string> {
  return new Promise((resolvePromise, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error('no answer from the child')), ms);
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      resolvePromise(line.trim());
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface FixtureEvent {
  event: string;
  widget: string;
  value?: string;
}

/** The GTK fixture application; its stdout logs what it received, one JSON line per event. */
export class Fixture {
  readonly events: FixtureEvent[] = [];
  pid = 0;
  private waiters: (() => void)[] = [];

  constructor(readonly child: ChildProcess) {
    createInterface({ input: child.stdout! }).on('line', (line) => {
      try {
        this.events.push(JSON.parse(line) as FixtureEvent);
      } catch {
        return;
      }
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  /** Resolves with the first event (from `from` on) that matches, or rejects after `ms`. */
  async waitFor(match: (e: FixtureEvent) => boolean, ms = 10_000, from = 0): Promise<FixtureEvent> {
    const deadline = Date.now() + ms;
    for (;;) {
      const hit = this.events.slice(from).find(match);
      if (hit) return hit;
      const left = deadline - Date.now();
      if (left <= 0)
        throw new Error(`fixture did not log it; seen: ${this.events.map((e) => JSON.stringify(e)).join(' ')}`);
      await Promise.race([new Promise<void>((r) => this.waiters.push(r)), sleep(left)]);
    }
  }
}

export class PrivateDesktop {
  readonly env: Record<string, string> = {};
  private children: ChildProcess[] = [];
  private runtime = mkdtempSync(join(tmpdir(), 'qv-desktop-run-'));

  static async start(): Promise<PrivateDesktop> {
    const desk = new PrivateDesktop();
    try {
      await desk.boot();
    } catch (error) {
      desk.stop();
      throw error;
    }
    return desk;
  }

  private launch(argv: string[], extraFd = false): ChildProcess {
    const child = spawn(argv[0]!, argv.slice(1), {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ...this.env },
      stdio: extraFd ? ['ignore', 'ignore', 'ignore', 'pipe'] : ['ignore', 'ignore', 'ignore'],
    });
    this.children.push(child);
    return child;
  }

  private async boot(): Promise<void> {
    const x = this.launch(
      ['/usr/bin/Xvfb', '-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1024x768x24'],
      true,
    );
    this.env.DISPLAY = `:${await firstLine(x.stdio[3] as Readable, 10_000)}`;
    const bus = this.launch(
      ['/usr/bin/dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=3'],
      true,
    );
    this.env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdio[3] as Readable, 10_000);
    // The accessibility bus names its socket after the display inside the runtime folder.
    this.env.XDG_RUNTIME_DIR = this.runtime;
    this.env.GDK_BACKEND = 'x11';
    this.env.GTK_THEME = 'Adwaita';
    this.env.NO_AT_BRIDGE = '0';
    this.launch(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately']);
    this.launch(['/usr/bin/openbox', '--sm-disable']);
    for (let i = 0; i < 200; i++) {
      if ((await this.busAddress()).includes('unix:')) return;
      await sleep(50);
    }
    throw new Error('the accessibility bus did not come up');
  }

  private busAddress(): Promise<string> {
    return new Promise((r) =>
      execFile(
        'dbus-send',
        ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'],
        { env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ...this.env }, timeout: 2000 },
        (_error, stdout) => r(String(stdout ?? '')),
      ),
    );
  }

  /** The environment a command host needs to reach this desktop. */
  hostEnv(): Record<string, string> {
    const { DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR } = this.env;
    return {
      DISPLAY: DISPLAY!,
      DBUS_SESSION_BUS_ADDRESS: DBUS_SESSION_BUS_ADDRESS!,
      XDG_RUNTIME_DIR: XDG_RUNTIME_DIR!,
    };
  }

  /** Starts the fixture; `programName` is what it calls itself (its argv[0]). */
  async fixture(title = 'Fixture', programName?: string): Promise<Fixture> {
    const child = spawn(FIXTURE_PATH, [title], {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ...this.env },
      stdio: ['ignore', 'pipe', 'ignore'],
      ...(programName ? { argv0: programName } : {}),
    });
    this.children.push(child);
    const fixture = new Fixture(child);
    const ready = await fixture.waitFor((e) => e.event === 'ready', 20_000);
    fixture.pid = Number((ready.value ?? '').split(' ')[0]);
    return fixture;
  }

  stop(): void {
    for (const child of this.children.reverse()) if (child.exitCode === null) child.kill('SIGKILL');
    this.children = [];
    rmSync(this.runtime, { recursive: true, force: true });
  }
}
