/**
 * A remote-control executor in a process of its own, for tests that drive it from a controller page.
 * Run with vite-node; its one argument is a JSON object:
 *   { serviceUrl, apiBase, providerUrl, deviceId, name? }
 * It signs in to the fake service, serves the relay as `deviceId` and runs each controller turn as a
 * whole app turn: the chat store, the local agent, the fake model provider over the native fetch of
 * the test host, the conversations in the test host's SQLite and shell commands in a temporary
 * workspace. Status goes out on stdout as lines `@executor <json>`:
 *   {type:"ready", deviceId, workspace, home}   once served (home: the test host's HOME)
 *   {type:"pending", deviceId}            a controller waits to be allowed
 *   {type:"allowed", deviceId}            after an "allow"
 * It reads lines of JSON on stdin: {type:"allow"} allows the waiting controller. It ends on
 * SIGTERM or when stdin closes.
 */
import './executorProcessPage';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { PendingInputs } from '../src/agent/loop/interjections';
import { createChatStore } from '../src/agent/run/chatStore';
import { ConversationRunManager } from '../src/agent/run/runManager';
import { runTurn } from '../src/agent/run/turnEngine';
import { makeKit, makeWorkspace, ScriptedModel } from '../src/agent/testing/harness';
import { LocalConversationStore } from '../src/core/conversations/localConversationStore';
import { SqliteConversationRepository } from '../src/core/conversations/sqliteRepository';
import { createModelTransport } from '../src/model/transport';
import { modelTransportConfig } from '../src/model/transportConfig';
import { createChatStoreRunner } from '../src/remote/executor/executorRunner';
import { startExecutor, type ExecutorSide } from '../src/remote/controller/testing/executorSide';
import type { FakeService } from '../src/remote/relay/testing/relayFixture';
import { CmdHost } from './cmdHost';
import { activeComputerSwitch } from '../src/core/computer/activeComputer';

export interface ExecutorProcessArgs {
  serviceUrl: string;
  apiBase: string;
  providerUrl: string;
  deviceId: string;
  name?: string;
}

/** The model every turn of this executor asks for; the provider answers whatever the test queued. */
export const EXECUTOR_MODEL = 'fake-model';

function report(message: Record<string, unknown>): void {
  process.stdout.write(`@executor ${JSON.stringify(message)}\n`);
}

async function main(): Promise<void> {
  const args = JSON.parse(process.argv[2] ?? '{}') as ExecutorProcessArgs;
  const workspace = mkdtempSync(join(tmpdir(), 'qv-executor-ws-'));
  const host = new CmdHost();
  host.attach();
  await host.call('gateway_sync', {
    kind: 'json',
    args: { routes: [{ id: 'fake', bases: [`${args.providerUrl}/`], proxy: { mode: 'direct' } }] },
  });
  await host.call('gateway_key_set', { kind: 'json', args: { id: 'fake', key: 'sk-fake' } });
  const road = createModelTransport(
    modelTransportConfig({
      service: {
        openaiBase() {
          throw new Error('this executor talks to its fake gateway only');
        },
      },
      gateways: {
        get: (id) =>
          id === 'fake'
            ? { id, name: 'Fake', enabled: true, openaiEndpoint: `${args.providerUrl}/v1`, auth: () => 'bearer' }
            : undefined,
      },
      delay: async () => undefined,
      settings: () => ({}),
    }),
  );

  const repo = new SqliteConversationRepository();
  await repo.init();
  const conversations = new LocalConversationStore({ chooseRepository: () => repo });
  await conversations.init();
  const kit = makeKit(new ScriptedModel([]), makeWorkspace([workspace]), { modelRoad: road });
  kit.runtime.send = (request, retry) => road.sendWithRetry(request, retry);
  kit.runtime.deviceToken = async () => 'gateway:fake';
  const chat = createChatStore({
    rebindContext: (_sessionId, context) => context,
    computer: activeComputerSwitch(),
    conversations,
    pending: new PendingInputs(),
    runManager: new ConversationRunManager(),
    runTurn: (request) =>
      runTurn({ ...request, localAgent: { services: kit.services, runtime: kit.runtime }, localRuntime: true }),
    hasNativeHost: () => true,
  });
  const runner = createChatStoreRunner({
    chat,
    buildContext: ({ model }) => ({ model: model || EXECUTOR_MODEL }),
    addNote: (cid, text, noteId) => void kit.runtime.interjections.addNote(cid, text, noteId),
    writesSettled: (cid) => conversations.writesSettled(cid),
  });

  const service = { url: args.serviceUrl, apiBase: args.apiBase } as FakeService;
  const side: ExecutorSide = await startExecutor(service, {
    deviceId: args.deviceId,
    ...(args.name ? { name: args.name } : {}),
    runner,
    store: conversations,
    repository: () => repo,
    approvals: {
      shell: kit.services.approvals.shell.queue as unknown as ExecutorSide['shell'],
      action: kit.services.approvals.actions.queue as unknown as ExecutorSide['action'],
    },
  });

  let asked = false;
  side.control.subscribe(() => {
    const pending = side.control.state().pending;
    if (pending && !asked) report({ type: 'pending', deviceId: pending.deviceId });
    asked = !!pending;
  });

  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    side.stop();
    await host.close().catch(() => undefined);
    rmSync(workspace, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', () => void stop());
  const input = createInterface({ input: process.stdin });
  input.on('line', (line) => {
    const command = JSON.parse(line) as { type?: string };
    if (command.type === 'allow') {
      const pending = side.control.state().pending;
      void side.control.allowPending().then(() => report({ type: 'allowed', deviceId: pending?.deviceId }));
    }
  });
  input.on('close', () => void stop());
  report({ type: 'ready', deviceId: side.deviceId, workspace, home: host.home });
}

main().catch((error: unknown) => {
  report({ type: 'failed', message: error instanceof Error ? (error.stack ?? error.message) : String(error) });
  process.exit(1);
});
