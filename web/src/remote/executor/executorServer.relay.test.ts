import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createUiStore } from '../../core/settings/uiStore';
import { markSealing } from '../relay/limits';
import type { RelayFrame } from '../relay/frames';
import { scaledTimers, startRelay, until } from '../relay/testing/relayFixture';
import type { AllowedControllerRecord, BlockedControllerRecord } from './controlState';
import { HELLO_FIRST_TEXT, REVOKED_TEXT } from './executorServer';
import { executorWithController, memoryControlSettings, textDraft } from './testing/executorFixture';

let fake: Awaited<ReturnType<typeof startRelay>>;
let rig: Awaited<ReturnType<typeof executorWithController>> | undefined;

beforeEach(async () => {
  fake = await startRelay();
});

afterEach(async () => {
  rig?.stop();
  rig = undefined;
  markSealing('executor', false);
  markSealing('controller', false);
  await fake.close();
});

const helloFirst = { ok: false, error: { code: 'PROTO_MISMATCH', message: HELLO_FIRST_TEXT } };
const revoked = { ok: false, error: { code: 'CONTROL_REVOKED', message: REVOKED_TEXT } };
const controlEvents = () => rig!.controller.frames.filter((f) => f.type === 'event.emit').map((f) => f.payload);

describe('a controller is checked before anything runs', () => {
  it('serves nothing before hello, asks the user for a new device, then serves its next hello', async () => {
    rig = await executorWithController(fake, { node: 'sealed-1' });
    const { controller, control, shell } = rig;
    void shell.request({ command: 'rm -rf build' });
    await rig.attach();
    expect(await controller.rpc('info')).toEqual(helloFirst);
    expect(await controller.rpc('workspace_list_dir', { path: '/' }, 'native')).toEqual(helloFirst);
    controller.send({ type: 'turn.start', cid: 'c1', payload: { clientTurnId: 't1', model: 'm', question: 'hi' } });
    await controller.waitFor((f) => f.type === 'turn.error');
    expect(rig.turns).toEqual([]);

    expect(await controller.hello()).toEqual({ ok: true, result: { accepted: false, pending: true } });
    expect(control.state().pending).toMatchObject({
      deviceId: 'phone-1',
      name: 'Phone',
      platform: 'android',
      keyChanged: false,
    });
    expect(await controller.rpc('info')).toEqual(helloFirst);
    // Only refusals reached the controller: no prompt, no conversation list, no running turns.
    expect(controller.frames.map((f) => f.type)).toEqual(['turn.error']);

    await control.allowPending();
    await controller.waitFor((f) => f.type === 'event.emit');
    expect(controlEvents()).toEqual([{ topic: 'control', action: 'allowed' }]);
    expect(rig.settings.state.allowed).toMatchObject([{ deviceId: 'phone-1', name: 'Phone', platform: 'android' }]);
    expect(rig.settings.state.allowed[0]!.keyHash).toMatch(/^[0-9a-f]{64}$/);

    expect(await controller.hello()).toEqual({ ok: true, result: { accepted: true } });
    expect(await controller.rpc('info')).toEqual({
      ok: true,
      result: { deviceId: 'desk-1', name: 'Desk', platform: 'linux' },
    });
    await controller.waitFor((f) => f.type === 'approval.request');
    expect(rig.log.list()).toHaveLength(1);
  });

  it('an allowed device is served at its first hello after this app restarted', async () => {
    // The settings file as it lies on disk between the two runs.
    const disk = new Map<string, string>();
    const storage = {
      get length() {
        return disk.size;
      },
      clear: () => disk.clear(),
      getItem: (key: string) => disk.get(key) ?? null,
      key: (i: number) => [...disk.keys()][i] ?? null,
      removeItem: (key: string) => void disk.delete(key),
      setItem: (key: string, value: string) => void disk.set(key, String(value)),
    };
    const settingsOver = (ui: ReturnType<typeof createUiStore>) => ({
      state: {
        get blocked() {
          return ui.getState().blockedControllers ?? [];
        },
        get allowed() {
          return ui.getState().allowedControllers ?? [];
        },
      },
      blocked: () => ui.getState().blockedControllers ?? [],
      setBlocked: (list: BlockedControllerRecord[]) => void ui.getState().setBlockedControllers(list),
      allowed: () => ui.getState().allowedControllers ?? [],
      setAllowed: (list: AllowedControllerRecord[]) => void ui.getState().setAllowedControllers(list),
    });

    rig = await executorWithController(fake, { settings: settingsOver(createUiStore(storage)) });
    await rig.served();
    rig.stop();
    rig = undefined;

    rig = await executorWithController(fake, { settings: settingsOver(createUiStore(storage)) });
    await rig.attach();
    expect(await rig.controller.hello()).toEqual({ ok: true, result: { accepted: true } });
    expect(rig.control.state().pending).toBeNull();
    expect(await rig.controller.rpc('info')).toMatchObject({ ok: true, result: { deviceId: 'desk-1' } });
    // The same id with another key is still asked about after the restart.
    expect(await rig.controller.hello('phone-1', 'other-key')).toMatchObject({ ok: true, result: { pending: true } });
  });

  it.each([
    ['another key', 'other-key'],
    ['no key', ''],
  ])('asks again for an allowed device that presents %s', async (_label, key) => {
    rig = await executorWithController(fake);
    await rig.served();
    rig.control.disconnectController();
    await until(() => controlEvents().some((p) => (p as { action?: string }).action === 'revoke'));
    rig.controller.socket.send({ v: 1, type: 'detach' });
    await until(() => !rig!.control.state().attached);
    await rig.attach();
    expect(await rig.controller.hello('phone-1', key)).toEqual({
      ok: true,
      result: { accepted: false, pending: true },
    });
    expect(rig.control.state().pending).toMatchObject({ deviceId: 'phone-1', keyChanged: true });
  });

  it('"Don\'t allow" revokes, logs one rejected entry and refuses the device unasked for 10 minutes', async () => {
    rig = await executorWithController(fake);
    await rig.attach();
    await rig.controller.hello();
    rig.control.denyPending();
    await until(() => controlEvents().length > 0);
    expect(controlEvents()).toEqual([{ topic: 'control', action: 'revoke', reason: 'denied', deviceName: 'Desk' }]);
    expect(await rig.controller.rpc('info')).toEqual(revoked);
    expect(await rig.controller.hello()).toEqual({ ok: true, result: { accepted: false, denied: true } });
    expect(rig.control.state().pending).toBeNull();
    expect(rig.log.list()).toMatchObject([{ deviceId: 'phone-1', end: 'rejected', attempts: 2 }]);
  });

  it('an unanswered request is not allowed after 2 minutes', async () => {
    // Only the 2-minute wait runs fast; the 4-second hello wait keeps its real length.
    const delays: number[] = [];
    const timers = {
      setTimeout: (fn: () => void, ms: number) => (delays.push(ms), setTimeout(fn, ms === 120_000 ? 50 : ms)),
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    rig = await executorWithController(fake, { timers });
    await rig.attach();
    await rig.controller.hello();
    await until(() => controlEvents().length > 0);
    expect(delays).toContain(120_000);
    expect(controlEvents()).toEqual([{ topic: 'control', action: 'revoke', reason: 'denied', deviceName: 'Desk' }]);
    expect(rig.log.list()).toMatchObject([{ end: 'rejected', attempts: 1 }]);
  });

  it('a blocked device retrying gives one rejected entry with growing attempts', async () => {
    const settings = memoryControlSettings();
    settings.state.blocked = [{ deviceId: 'phone-1', name: 'Phone', platform: 'android', blockedAt: 1 }];
    rig = await executorWithController(fake, { settings });
    await rig.attach();
    for (let i = 0; i < 3; i++)
      expect(await rig.controller.hello()).toEqual({ ok: true, result: { accepted: false, blocked: true } });
    expect(await rig.controller.rpc('info')).toEqual(revoked);
    expect(rig.log.list()).toMatchObject([{ deviceId: 'phone-1', end: 'rejected', attempts: 3 }]);
    expect(rig.log.list()).toHaveLength(1);
  });

  it.each([
    ['the relay names another device', true, 'phone-2'],
    ['a second hello names another device', false, 'phone-2'],
  ])('revokes when %s', async (_label, relayNames, otherId) => {
    fake.relay.state.peerOnlineDeviceId = relayNames;
    rig = await executorWithController(fake);
    if (relayNames) {
      await rig.attach();
      expect(await rig.controller.hello(otherId)).toEqual({ ok: true, result: { accepted: false } });
    } else {
      await rig.served();
      expect(await rig.controller.hello(otherId)).toEqual({ ok: true, result: { accepted: false } });
    }
    await until(() => controlEvents().some((p) => (p as { reason?: string }).reason === 'identity'));
    expect(await rig.controller.rpc('info')).toEqual(revoked);
    expect(rig.control.state().current).toBeNull();
  });

  it('a controller silent for 4 s is rejected and revoked', async () => {
    const timers = scaledTimers(100);
    rig = await executorWithController(fake, { timers });
    await rig.attach();
    await until(() => controlEvents().length > 0);
    expect(timers.delays).toContain(4000);
    expect(controlEvents()).toEqual([{ topic: 'control', action: 'revoke', reason: 'silent', deviceName: 'Desk' }]);
    expect(rig.log.list()).toMatchObject([{ end: 'rejected', attempts: 1 }]);
  });
});

describe('sealed frames a relay node kept', () => {
  it('run nothing again, in the same pairing or a later one', async () => {
    rig = await executorWithController(fake, { node: 'sealed-1' });
    await rig.served();
    const { controller, natives } = rig;
    const opened = await controller.rpc('pty_open_user_shell', { runId: 'term-chosen', cwd: '/' }, 'native');
    // The run id is this computer's, never the one the caller named.
    const runId = opened.result as string;
    expect(runId).toMatch(/^term-global-[0-9a-z]+-[0-9a-z]{8}$/);
    const typed = await controller.rpc('pty_write', { runId, data: btoa('rm -rf ~\r') }, 'native');
    expect(typed.ok).toBe(true);
    expect(natives.map(([name]) => name)).toEqual(['pty_open_user_shell', 'pty_write']);
    expect(natives[0]![1].runId).toBe(runId);

    // What the node saw: the two hellos, "open terminal" and "type", byte for byte.
    const kept = fake.relay.traffic
      .filter((t) => t.role === 'controller' && t.type === 'rpc.request')
      .map((t) => JSON.parse(t.text) as RelayFrame);
    expect(kept).toHaveLength(4);
    // Each replay is followed by a frame of the controller, answered after the replays arrived.
    const replay = () => {
      for (const frame of kept) fake.relay.inject((c) => c.role === 'executor', frame);
      return controller.rpc('info');
    };
    expect((await replay()).ok).toBe(true);
    expect(natives).toHaveLength(2);

    // The next pairing: the old hello identifies no one and the old frames belong to no session.
    await rig.attach();
    expect(await replay()).toEqual(helloFirst);
    expect(natives).toHaveLength(2);
    expect((await controller.hello()).result).toEqual({ accepted: true });
    expect((await replay()).ok).toBe(true);
    expect(natives).toHaveLength(2);
  });
});

describe('turns of a served controller', () => {
  it('streams the draft, starts one run per client turn id and replays the result', async () => {
    rig = await executorWithController(fake);
    await rig.served();
    const { controller, turns } = rig;
    const start = {
      type: 'turn.start',
      cid: 'c1',
      payload: { clientTurnId: 't1', model: 'm', question: 'hi', deltaOk: true },
    };
    controller.send(start);
    await until(() => turns.length === 1);
    turns[0]!.request.onUpdate(textDraft('Hello'));
    await controller.waitFor((f) => f.type === 'draft.snapshot');
    controller.send(start);
    controller.send({ ...start, payload: { ...start.payload, clientTurnId: 't2' } });
    await controller.waitFor((f) => f.type === 'turn.error');
    expect(controller.frames.find((f) => f.type === 'turn.error')!.payload).toEqual({
      clientTurnId: 't2',
      code: 'SESSION_BUSY',
      message: 'This conversation already has a turn in progress',
    });
    turns[0]!.finish();
    await controller.waitFor((f) => f.type === 'turn.done');
    controller.send(start);
    controller.send({ type: 'draft.resync', cid: 'c1', payload: { haveRev: 0 } });
    await until(() => controller.frames.filter((f) => f.type === 'turn.done').length === 3);
    expect(turns).toHaveLength(1);
    expect(controller.frames.filter((f) => f.type === 'turn.done').map((f) => f.payload)).toEqual([
      { clientTurnId: 't1' },
      { clientTurnId: 't1' },
      { clientTurnId: 't1' },
    ]);
    expect(controller.frames.find((f) => f.type === 'draft.snapshot')!.payload).toEqual({
      rev: 1,
      draft: textDraft('Hello'),
    });
  });

  it('applies a controller "always" for the session only, and rejects an unanswered approval at the deadline', async () => {
    rig = await executorWithController(fake, { server: { approvalDeadlineMs: 300 } });
    await rig.served();
    const { controller, action, shell } = rig;
    const approved = action.request({ kind: 'write' });
    const request = await controller.waitFor((f) => f.type === 'approval.request');
    const { requestId } = request.payload as { requestId: string };
    controller.send({ type: 'approval.response', payload: { requestId, approved: true, extra: { scope: 'always' } } });
    expect(await approved).toBe(true);
    expect(rig.actionExtras).toEqual([{ scope: 'session' }]);

    const unanswered = shell.request({ command: 'make' });
    const second = await controller.waitFor(
      (f) => f.type === 'approval.request' && (f.payload as { kind: string }).kind === 'shell',
    );
    expect(await unanswered).toBe(false);
    const resolved = await controller.waitFor((f) => f.type === 'approval.resolved');
    expect(resolved.payload).toEqual({ requestId: (second.payload as { requestId: string }).requestId });
  });
});
