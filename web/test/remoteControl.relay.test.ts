/**
 * Remote control across a process boundary: the executor runs in a child process (executorProcess.ts)
 * with the real chat store, the test host's shell and SQLite and the fake model provider; this
 * process is the controller page under jsdom. Both reach each other only through the fake relay.
 */
import { RemoteInspection } from '../src/agent/inspect/inspector';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startModelProvider, type ModelProvider } from '../../tests/fakes/model-provider/server.mjs';
import { PendingInputs } from '../src/agent/loop/interjections';
import { createChatStore } from '../src/agent/run/chatStore';
import { ConversationRunManager } from '../src/agent/run/runManager';
import { registerControllerSources } from '../src/boot/controllerWiring';
import type { RemoteModeController, RemotePhaseName } from '../src/remote/controller/remoteMode';
import { controlledComputerSource } from '../src/remote/controller/controlledComputer';
import type { RemoteSources } from '../src/remote/controller/remoteSources';
import { startController, withRemoteRelay } from '../src/remote/controller/testing/controllerFixture';
import { spawnExecutor, type ExecutorChild } from '../src/remote/controller/testing/executorChild';
import { row } from '../src/core/conversations/testing/fixtures';
import type { ApprovalServices } from '../src/shell/services';
import { cmdHostAvailable, cmdHostSkipReason } from './cmdHost';
import { activeComputerSwitch, followControlledComputer } from '../src/core/computer/activeComputer';
import { switchableApprovals } from '../src/boot/shellServices';
import { emptyApprovals } from '../src/shell/testing/shellServices';
import { testSkills } from './skillsDisk';
import { emptyBoardsRuntime } from './memoryBoards';

/** The screens' approval queues the executor's prompts take the place of. */
const screenApprovals = switchableApprovals(emptyApprovals());

if (!cmdHostAvailable) console.warn(`remote control across processes skipped: ${cmdHostSkipReason}`);

let provider: ModelProvider | undefined;
let executor: ExecutorChild | undefined;
let unregister: (() => void) | undefined;
const remote = withRemoteRelay(async () => {
  unregister?.();
  unregister = undefined;
  await executor?.stop();
  executor = undefined;
  await provider?.close();
  provider = undefined;
});
afterEach(() => vi.restoreAllMocks());

function recordPhases(mode: RemoteModeController): RemotePhaseName[] {
  const phases: RemotePhaseName[] = [];
  mode.subscribe(() => {
    const phase = mode.snapshot().phase?.phase;
    if (phase && phases[phases.length - 1] !== phase) phases.push(phase);
  });
  return phases;
}

/** The page's redirections with stand-ins for the stores this test does not look at. */
function registerSources(sources: RemoteSources) {
  unregister = registerControllerSources(sources, {
    approvals: screenApprovals,
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
  });
}

/** The executor process and this page's remote mode; entering waits for the executor's confirmation. */
async function start() {
  provider = await startModelProvider();
  executor = await spawnExecutor(remote.fake.service, provider.url);
  const controller = await startController(remote.fake.service);
  registerSources(controller.sources);
  const chat = createChatStore({
    rebindContext: (_sessionId, context) => context,
    conversations: controller.store,
    pending: new PendingInputs(),
    runManager: new ConversationRunManager(),
    runTurn: () => Promise.reject(new Error('no local turns while remote')),
    hasNativeHost: () => true,
    computer: followedComputer(controller.remote),
  });
  return { controller, chat: chat.useChatStore, executor, provider };
}

async function enterAllowing(remoteMode: RemoteModeController, child: ExecutorChild, deviceId = child.deviceId) {
  const entering = remoteMode.enter(deviceId);
  await child.next('pending');
  child.allow();
  return entering;
}

describe.skipIf(!cmdHostAvailable)('a controller and an executor in separate processes', { timeout: 60_000 }, () => {
  it('enter after the executor allows it, run a shell command approved here, and leave to the local list', async () => {
    const { controller, chat, executor: desk, provider: model } = await start();
    await controller.repo.putConversation(row('phone-chat', 4000, { title: 'On the phone' }));
    await controller.store.refreshIndex();
    const local = screenApprovals.current();

    const phases = recordPhases(controller.remote);
    const device = await enterAllowing(controller.remote, desk);
    expect(device).toMatchObject({ deviceId: 'desk-1' });
    expect(phases).toEqual(['connecting', 'attaching', 'approval', 'attaching', 'conversations']);
    expect(controller.remote.snapshot()).toMatchObject({
      mode: { kind: 'remote', deviceId: 'desk-1' },
      linkState: 'ready',
    });
    expect(controller.store.snapshot().map((r) => r.id)).toEqual([]);

    const slots = screenApprovals.current();
    expect(slots).not.toBe(local);
    // Signalling a process leaves the sandbox, so the executor asks; `-0` only probes.
    const command = 'echo made remotely > made.txt; kill -0 2147483 2>/dev/null; true';
    model.enqueue({ turn: { text: 'Writing the file.', toolCalls: [{ name: 'run_shell', args: { command } }] } });
    model.enqueue({ turn: { text: 'The file is written.' } });

    const sent = chat.getState().send('c1', { question: 'write made.txt' }, { model: 'fake-model' });
    await vi.waitFor(() => expect(slots.shell.snapshot()?.payload.command).toBe(command), { timeout: 20_000 });
    // While the command waits for this page's answer, the draft streams into this page's message.
    const assistant = () => chat.getState().bySession.c1?.find((m) => m.role === 'assistant');
    await vi.waitFor(() => expect(assistant()?.content).toContain('Writing the file.'), { timeout: 20_000 });
    expect(assistant()?.status).not.toBe('done');
    expect(slots.shell.snapshot()!.payload).toMatchObject({ sessionId: 'c1', risk: 'escalated' });
    expect(existsSync(join(desk.workspace, 'made.txt'))).toBe(false);

    await slots.shell.approve({});
    expect(await sent).toBe(true);
    await vi.waitFor(() => expect(chat.getState().busy.c1).toBeFalsy(), { timeout: 20_000 });
    expect(assistant()).toMatchObject({ status: 'done' });
    expect(assistant()!.content).toContain('The file is written.');
    expect(readFileSync(join(desk.workspace, 'made.txt'), 'utf8')).toBe('made remotely\n');
    // The command's output went back to the model on the executor.
    expect(JSON.stringify(model.requests[1]?.body)).toContain('run_shell');
    await vi.waitFor(() => expect(controller.store.snapshot().map((r) => r.id)).toEqual(['c1']), { timeout: 10_000 });

    await controller.remote.leave();
    expect(controller.remote.snapshot().mode).toEqual({ kind: 'local' });
    expect(screenApprovals.current()).toBe(local);
    expect(controller.store.snapshot().map((r) => r.id)).toEqual(['phone-chat']);
  });

  type Slot = ApprovalServices['shell'];
  it.each([
    { answer: 'approve', decide: (slot: Slot) => slot.approve({}), written: true },
    { answer: 'reject', decide: (slot: Slot) => slot.reject(), written: false },
    // A controller's "remember" must not move the executor's workspace out of asking.
    { answer: 'approve and remember', decide: (slot: Slot) => slot.approve({ remember: true }), written: true },
  ])('a prompt answered "$answer" here decides what the real shell there does', async ({ decide, written }) => {
    const { controller, chat, executor: desk, provider: model } = await start();
    await enterAllowing(controller.remote, desk);
    const slots = screenApprovals.current();
    const command = 'echo decided > decided.txt; kill -0 2147483 2>/dev/null; true';
    const turn = async (cid: string, answer: (slot: Slot) => unknown) => {
      model.enqueue({ turn: { toolCalls: [{ name: 'run_shell', args: { command } }] } });
      model.enqueue({ turn: { text: 'Finished.' } });
      const sent = chat.getState().send(cid, { question: 'write decided.txt' }, { model: 'fake-model' });
      await vi.waitFor(() => expect(slots.shell.snapshot()?.payload.sessionId).toBe(cid), { timeout: 20_000 });
      const asked = slots.shell.snapshot()!.payload;
      await answer(slots.shell);
      expect(await sent).toBe(true);
      await vi.waitFor(() => expect(chat.getState().busy[cid]).toBeFalsy(), { timeout: 20_000 });
      return asked;
    };

    expect(await turn('c1', decide)).toMatchObject({ approvalMode: 'ask', risk: 'escalated' });
    expect(existsSync(join(desk.workspace, 'decided.txt'))).toBe(written);
    const tools = chat.getState().bySession.c1?.find((m) => m.role === 'assistant')?.process?.agentTools ?? [];
    expect(tools.map((t) => t.name)).toEqual(['run_shell']);

    // The next command is asked about the same way, whatever was answered before.
    const again = await turn('c2', (slot) => slot.reject());
    expect(again).toMatchObject({ approvalMode: 'ask', command });
    expect(again).not.toHaveProperty('aiVerdict');
  });

  it('an executor process killed mid-turn shows as away, and leaving still restores this page', async () => {
    const { controller, chat, executor: desk, provider: model } = await start();
    await controller.repo.putConversation(row('phone-chat', 4000, { title: 'On the phone' }));
    await controller.store.refreshIndex();
    const local = screenApprovals.current();
    await enterAllowing(controller.remote, desk);
    const slots = screenApprovals.current();
    model.enqueue({ turn: { toolCalls: [{ name: 'run_shell', args: { command: 'kill -0 2147483; true' } }] } });
    void chat.getState().send('c1', { question: 'probe it' }, { model: 'fake-model' });
    await vi.waitFor(() => expect(slots.shell.snapshot()?.payload.sessionId).toBe('c1'), { timeout: 20_000 });

    // No goodbye reaches the relay: only the dropped connection tells this page.
    await desk.kill();
    await vi.waitFor(
      () => expect(controller.remote.snapshot()).toMatchObject({ peerOnline: false, linkState: 'peer-offline' }),
      {
        timeout: 20_000,
      },
    );
    expect(controller.remote.snapshot().mode).toMatchObject({ kind: 'remote', deviceId: 'desk-1' });

    await controller.remote.leave();
    expect(controller.remote.snapshot().mode).toEqual({ kind: 'local' });
    expect(screenApprovals.current()).toBe(local);
    expect(controller.store.snapshot().map((r) => r.id)).toEqual(['phone-chat']);
  });
});

/** The active computer as the root keeps it: this one, or the one remote mode controls. */
function followedComputer(remoteMode: RemoteModeController) {
  const computer = activeComputerSwitch();
  followControlledComputer(computer, controlledComputerSource(remoteMode));
  return computer;
}
