/**
 * A gateway key through whole turns: the chat store over a conversation store, the local agent
 * with a scripted model, the real gateway store over the relay fake, a fake hook engine and a
 * relay draft streamer. Only the model's own messages and the key store may hold the key.
 */
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startRelayGateway, type RelayGateway } from '../../../tests/fakes/relay-gateway/server.mjs';
import { LocalConversationStore, type CheckpointInput } from '../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../core/conversations/memoryRepository';
import { GatewayStore } from '../model/gateways/store';
import { installNativeStandIn, type NativeStandIn } from '../model/gateways/testing/nativeStandIn';
import { DraftStreamer } from '../remote/executor/draftStreamer';
import { maskKey } from './callSecrets';
import type { HookCall, HookEngine, HookEvent, HookOutcome } from './hooks';
import type { PendingInputs } from './loop/interjections';
import { createChatStore } from './run/chatStore';
import { ConversationRunManager } from './run/runManager';
import { answerActionApprovals, makeKit, makeWorkspace, ScriptedModel } from './testing/harness';
import type { TurnSettings } from './turn';
import type { AgentServices } from './tools/context';
import { md5Hex } from '../../../tests/fakes/service/server.mjs';
import { startServiceFixture } from '../model/service/testing/fakeService';
import { activeComputerSwitch } from '../core/computer/activeComputer';

const KEY = 'sk-gw-9f8e7d6c5b4a3210fedcba9876543210ZZ';
const HINT = maskKey(KEY);
const ID = '127-0-0-1';
const CONTEXT: TurnSettings = { model: 'gpt-fake', groupCode: 'g', localRuntime: true };

let relay: RelayGateway;
let native: NativeStandIn;
let gateways: GatewayStore;

beforeEach(async () => {
  relay = await startRelayGateway({ key: KEY, models: { 'gpt-5': {} } });
  native = installNativeStandIn();
  gateways = new GatewayStore({ probeRetryDelayMs: 0, now: () => 1_700_000_000_000 });
});
afterEach(async () => {
  gateways.dispose();
  await relay.close();
});

/** Records every payload; PreToolUse answers what the test sets. */
class CapturingHooks implements HookEngine {
  readonly calls: { event: HookEvent; call: HookCall }[] = [];
  preToolUse: HookOutcome | null = null;
  async dispatch(event: HookEvent, call: HookCall): Promise<HookOutcome | null> {
    this.calls.push({ event, call: structuredClone({ ...call, context: { ...call.context, signal: undefined } }) });
    return event === 'PreToolUse' ? this.preToolUse : null;
  }
}

function start(replies: ConstructorParameters<typeof ScriptedModel>[0], services: Partial<AgentServices> = {}) {
  const conversations = new LocalConversationStore({ chooseRepository: () => new MemoryConversationRepository() });
  const checkpoints: CheckpointInput[] = [];
  const schedule = conversations.scheduleCheckpoint.bind(conversations);
  conversations.scheduleCheckpoint = (input) => {
    checkpoints.push(structuredClone(input));
    schedule(input);
  };
  const model = new ScriptedModel(replies);
  const kit = makeKit(model, makeWorkspace([mkdtempSync(join(tmpdir(), 'qv-secrets-'))]), { gateways, ...services });
  const hooks = new CapturingHooks();
  kit.setHooks(hooks);
  answerActionApprovals(kit);
  const chat = createChatStore({
    rebindContext: (_sessionId, context) => context,
    computer: activeComputerSwitch(),
    conversations,
    pending: kit.runtime.interjections as PendingInputs,
    runManager: new ConversationRunManager(),
    localAgent: { services: kit.services, runtime: kit.runtime },
    hasNativeHost: () => true,
  });
  const relayed: unknown[] = [];
  const streamer = new DraftStreamer({ send: (_type, payload) => relayed.push(payload), intervalMs: () => 0 });
  chat.observeDrafts((_id, draft) => {
    streamer.push(draft);
    streamer.flush();
  });
  return { conversations, chat, store: chat.useChatStore, model, hooks, checkpoints, relayed };
}

/** Checks that no record of conversation `id` holds `secret`; answers the stored conversation. */
async function expectOnlyHints(started: ReturnType<typeof start>, id: string, secret: string) {
  const { conversations, store, checkpoints, relayed, hooks } = started;
  const bundle = (await conversations.load(id))!;
  const transcripts = await conversations.getTranscripts(id, [bundle.messages[1]!.id]);
  const records = {
    view: store.getState().bySession[id]![1],
    messages: bundle.messages.filter((m) => m.role === 'assistant'),
    toolEvents: bundle.toolEvents,
    transcripts: [...transcripts.values()],
    checkpoints,
    relayed,
    hooks: hooks.calls,
  };
  for (const [name, record] of Object.entries(records)) expect(JSON.stringify(record), name).not.toContain(secret);
  expect(checkpoints.length).toBeGreaterThan(0);
  expect(relayed.length).toBeGreaterThan(0);
  return bundle;
}

const addCall = (id: string) => ({
  id,
  name: 'gateway_manage',
  args: { action: 'add', base_url: `${relay.url}/v1`, api_key: KEY, probe: 'none' },
});

describe('a gateway key in a turn', { timeout: 60_000 }, () => {
  it('reaches the tool and the key store, while every record holds the hint, even when the model repeats it', async () => {
    const started = start([{ toolCalls: [addCall('c1')] }, { text: `Done: I added the gateway with the key ${KEY}.` }]);
    const { store, model, hooks } = started;
    await expect(store.getState().send('s1', { question: 'Add my gateway' }, CONTEXT)).resolves.toBe(true);

    expect(native.secrets.get(ID)).toBe(KEY);
    // The model's own messages of the turn keep the value.
    expect(JSON.stringify(model.messagesOf(1))).toContain(KEY);

    const bundle = await expectOnlyHints(started, 's1', KEY);
    expect(bundle.toolEvents.find((e) => e.name === 'gateway_manage')).toMatchObject({
      args: { action: 'add', api_key: HINT },
      status: 'done',
    });
    expect(bundle.messages[1]!.content).toContain(`with the key ${HINT}.`);
    const pre = hooks.calls.find((c) => c.event === 'PreToolUse');
    expect((pre!.call.payload as { tool_input: unknown }).tool_input).toMatchObject({ api_key: HINT });
    expect(hooks.calls.some((c) => c.event === 'PostToolUse')).toBe(true);
  });

  it('keeps the real key when a PreToolUse hook hands back the input with the hint it was shown', async () => {
    const { store, hooks } = start([{ toolCalls: [addCall('c1')] }, { text: 'ok' }]);
    hooks.preToolUse = {
      updatedInput: { action: 'add', base_url: `${relay.url}/v1`, api_key: HINT, probe: 'none', name: 'Renamed' },
      hookId: 'rename',
    };
    await store.getState().send('s2', { question: 'Add my gateway' }, CONTEXT);
    expect(gateways.get(ID)?.name).toBe('Renamed');
    expect(native.secrets.get(ID)).toBe(KEY);
  });

  it('refuses the hint when a later turn sends it back as the key, and the stored key stays', async () => {
    const first = start([{ toolCalls: [addCall('c1')] }, { text: 'ok' }]);
    await first.store.getState().send('s3', { question: 'Add my gateway' }, CONTEXT);
    const bundle = await first.conversations.load('s3');
    const recorded = bundle!.toolEvents.find((e) => e.name === 'gateway_manage')!.args as Record<string, unknown>;

    const second = start([
      {
        toolCalls: [
          { id: 'c2', name: 'gateway_manage', args: { action: 'set_key', id: ID, api_key: recorded.api_key } },
        ],
      },
      { text: 'ok' },
    ]);
    await second.store.getState().send('s4', { question: 'Set the key again' }, CONTEXT);
    const tool = second.model.messagesOf(1).find((m) => m.role === 'tool');
    expect(tool?.content).toBe('that is the masked hint of a key, not the key; ask the user for the key');
    const events = (await second.conversations.load('s4'))!.toolEvents;
    expect(events.find((e) => e.name === 'gateway_manage')).toMatchObject({ status: 'failed', error: 'bad_key' });
    expect(native.secrets.get(ID)).toBe(KEY);
  });
});

describe('a created API key in a turn', { timeout: 60_000 }, () => {
  it('goes to the model and the dialog once, while every record holds its hint', async () => {
    const { fake, client } = await startServiceFixture([{ email: 'user@example.com', password: 'secret' }]);
    try {
      const api = client();
      await api.login('user@example.com', md5Hex('secret'));
      const shown: string[] = [];
      let created = '';
      const started = start(
        (_request, index) => {
          if (index === 0)
            return { toolCalls: [{ id: 'k1', name: 'quorvik_api_key', args: { action: 'create', title: 'CI' } }] };
          // The model repeats the value it was given.
          created = fake.users.get('user@example.com')!.apiKeys[0]!.secret;
          return { text: `Your new key is ${created}; save it now.` };
        },
        { api, showSecret: ({ value }) => (shown.push(value), true) },
      );
      const { store, model, hooks } = started;
      await store.getState().send('k', { question: 'Make me a key' }, CONTEXT);
      expect(created).toMatch(/^zk-/);
      expect(shown).toEqual([created]);
      expect(JSON.stringify(model.messagesOf(1))).toContain(created);

      const bundle = await expectOnlyHints(started, 'k', created);
      expect(bundle.messages[1]!.content).toContain(`Your new key is ${maskKey(created)}; save it now.`);
      const post = hooks.calls.find((c) => c.event === 'PostToolUse');
      expect((post!.call.payload as { tool_output: string }).tool_output).toContain(`value ${maskKey(created)}.`);
    } finally {
      await fake.close();
    }
  });
});
