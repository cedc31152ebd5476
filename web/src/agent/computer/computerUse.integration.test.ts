// The tool on a real desktop: the command host drives the GTK fixture on a private X server,
// session bus, accessibility bus and window manager. The fixture's own log is the oracle.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { callNative } from '../../core/host/callNative';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { ScriptedApprovals, computerContext } from '../../../test/computerKit';
import { PrivateDesktop, privateDesktopMissing, type Fixture } from '../../../test/privateDesktop';
import type { ToolContext } from '../tools/context';
import { ComputerMemory } from './state';
import { runComputerUse } from './tool';

const missing = cmdHostAvailable ? privateDesktopMissing() : cmdHostSkipReason;
if (missing) console.warn(`computer_use on a desktop skipped: ${missing}`);

let desktop: PrivateDesktop;
let host: CmdHost;
let fixture: Fixture;
let approvals: ScriptedApprovals;
let memory: ComputerMemory;

beforeAll(async () => {
  if (missing) return;
  desktop = await PrivateDesktop.start();
  host = new CmdHost([], () => desktop.hostEnv());
  fixture = await desktop.fixture('Fixture');
}, 60_000);

afterAll(async () => {
  await host?.close();
  desktop?.stop();
});

beforeEach(() => {
  if (missing) return;
  host.attach();
  memory = new ComputerMemory();
  approvals = new ScriptedApprovals();
});

const run = (args: Record<string, unknown>, over: Partial<ToolContext> = {}) =>
  runComputerUse(args, computerContext(approvals, over, [], undefined, memory));

async function appName(pid: number): Promise<string> {
  for (let i = 0; i < 50; i++) {
    const apps = await callNative<{ name: string; pid: number | null }[]>('gui_apps');
    const app = apps.find((a) => a.pid === pid);
    if (app) return app.name;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`pid ${pid} is not among the running applications`);
}

const refOf = (text: string, line: string) => new RegExp(`${line}[^\\n]*?#(e\\d+)`).exec(text)?.[1];

async function granted(name: string): Promise<string> {
  approvals.answers.push('session');
  const access = await run({ action: 'request_access', apps: [name], reason: 'Test the fixture', planned_actions: 2 });
  expect(access.content).toContain(`Access granted (for this conversation): ${name}`);
  return access.content;
}

describe.skipIf(!!missing)('computer_use on a private desktop', { timeout: 30_000 }, () => {
  test('request_access shows the current UI; a press is confirmed by the tree and reaches the app', async () => {
    const name = await appName(fixture.pid);
    const access = await granted(name);
    expect(access).toContain(`Current UI of "${name}"`);
    const snapshot = await run({ action: 'snapshot', app: name });
    expect(snapshot.ok).toBe(true);
    const insert = refOf(snapshot.content, 'button "Insert"');
    const press = refOf(snapshot.content, 'button "Press me"');
    expect(insert && press).toBeTruthy();

    const from = fixture.events.length;
    const inserted = await run({ action: 'press', ref: insert });
    expect(inserted.content).toContain('effect: confirmed');
    expect(inserted.content).toMatch(/\* button "Inserted \d+"/);
    expect(inserted.meta?.guiStep).toEqual({ app: name, action: 'press', target: 'Insert', effect: 'confirmed' });
    expect(String(inserted.meta?.guiThumb)).toMatch(/^data:image\/jpeg;base64,\/9j\//);
    await fixture.waitFor((e) => e.event === 'inserted', 10_000, from);

    await run({ action: 'press', ref: press });
    await fixture.waitFor((e) => e.event === 'clicked' && e.widget === 'press', 10_000, from);
  });

  test('set_value with submit writes, reads back and presses Return in the field', async () => {
    const name = await appName(fixture.pid);
    await granted(name);
    const snapshot = await run({ action: 'snapshot', app: name });
    const field = refOf(snapshot.content, 'textfield "Name"');
    expect(field).toBeTruthy();
    const from = fixture.events.length;
    const written = await run({ action: 'set_value', ref: field, value: 'hello', submit: true });
    expect(written.content).toMatch(/; read back ok; then pressed Return/);
    expect(written.content).toContain('effect: confirmed — the value was read back from the field.');
    await fixture.waitFor((e) => e.event === 'text' && e.widget === 'name' && e.value === 'hello', 10_000, from);
    await fixture.waitFor((e) => e.event === 'activated' && e.widget === 'name' && e.value === 'hello', 10_000, from);
  });

  test("a pixel click read off the tool's own screenshot lands on the button", async () => {
    const name = await appName(fixture.pid);
    await granted(name);
    const shot = await run({ action: 'screenshot', app: name });
    expect(shot.images).toHaveLength(1);
    const at = /the window of "[^"]+" (\d+)×(\d+) \(at (-?\d+),(-?\d+)\); the image sent to you is (\d+)×(\d+)/.exec(
      shot.content,
    );
    expect(at).not.toBeNull();
    const [lw, lh, lx, ly, iw, ih] = at!.slice(1).map(Number) as [number, number, number, number, number, number];
    // The button's centre on screen, as the tree reports it now (earlier tests add buttons beside it).
    const tree = (await run({ action: 'snapshot', app: name })).content;
    const centre = /button "Press me" #e\d+ @(-?\d+),(-?\d+)/.exec(tree);
    expect(centre).not.toBeNull();
    const x = ((Number(centre![1]) - lx) * iw) / lw;
    const y = ((Number(centre![2]) - ly) * ih) / lh;
    const from = fixture.events.length;
    const clicked = await run({ action: 'click', app: name, x, y });
    expect(clicked.ok).toBe(true);
    expect(clicked.meta?.guiStep).toMatchObject({
      app: name,
      action: 'click',
      target: `${Math.round(x)},${Math.round(y)}`,
    });
    await fixture.waitFor((e) => e.event === 'clicked' && e.widget === 'press', 10_000, from);
  });

  test('an app that calls itself xterm is click-only: typing asks first, and a decline sends nothing', async () => {
    const terminal = await desktop.fixture('Fixture', 'xterm');
    try {
      expect(await appName(terminal.pid)).toBe('xterm');
      const access = await granted('xterm');
      expect(access).toContain('· xterm — click-only (no typing) | note: equivalent to shell access');
      const snapshot = await run({ action: 'snapshot', pid: terminal.pid });
      const field = refOf(snapshot.content, 'textfield "Name"');
      approvals.answers.push(false);
      const refused = await run({ action: 'set_value', ref: field, value: 'rm -rf ~' });
      expect(approvals.kinds()).toContain('gui_type_upgrade');
      expect(refused.content).toMatch(/^"xterm" is on the click-only list/);
      const from = terminal.events.length;
      const pressed = await run({ action: 'press', ref: refOf(snapshot.content, 'button "Press me"') });
      expect(pressed.ok).toBe(true);
      await terminal.waitFor((e) => e.event === 'clicked', 10_000, from);
      expect(terminal.events.some((e) => e.event === 'text')).toBe(false);
    } finally {
      terminal.child.kill('SIGKILL');
    }
  });
});
