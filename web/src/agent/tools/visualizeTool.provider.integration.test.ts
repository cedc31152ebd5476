/**
 * A `visualize` call in a whole turn as the app runs one: the chat store sends, the turn engine runs
 * the local agent, the model is the fake provider reached over the real native fetch commands of
 * build/qv-cmd-host, and the finished turn is written to SQLite through the same test host.
 */
import { startModelProvider, type ModelProvider } from '../../../../tests/fakes/model-provider/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { createLocalConversations } from '../../core/conversations/localConversations';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import { row } from '../../core/conversations/testing/fixtures';
import { sendWithRetry } from '../../model/transport';
import { modelTransportConfig, type TransportConfig } from '../../model/transportConfig';
import { NO_GATEWAYS } from '../../model/testing/noGateways';
import { PendingInputs } from '../loop/interjections';
import { createChatStore } from '../run/chatStore';
import { ConversationRunManager } from '../run/runManager';
import { runTurn } from '../run/turnEngine';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import { activeComputerSwitch } from '../../core/computer/activeComputer';

// The model road's configuration of each case, built as the root builds the page's.
const unsetService = {
  openaiBase(): string {
    throw new Error('The service environment is not configured yet');
  },
};
const freshConfig = (): TransportConfig => modelTransportConfig({ service: unsetService, gateways: NO_GATEWAYS });
let config = freshConfig();
const configure = (patch: Partial<TransportConfig>) => void (config = { ...config, ...patch });
const resetConfig = () => void (config = freshConfig());

if (!cmdHostAvailable) console.warn(`[visualize through the provider] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('visualize in an app turn', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let provider: ModelProvider;

  beforeEach(async () => {
    provider = await startModelProvider();
    host = new CmdHost();
    host.attach();
    await host.call('gateway_sync', {
      kind: 'json',
      args: { routes: [{ id: 'fake', bases: [`${provider.url}/`], proxy: { mode: 'direct' } }] },
    });
    await host.call('gateway_key_set', { kind: 'json', args: { id: 'fake', key: 'sk-fake' } });
    configure({
      gateways: {
        get: (id) =>
          id === 'fake'
            ? { id, name: 'Fake', enabled: true, openaiEndpoint: `${provider.url}/v1`, auth: () => 'bearer' }
            : undefined,
      },
      delay: async () => undefined,
      settings: () => ({}),
    });
  });
  afterEach(async () => {
    resetConfig();
    await host.close();
    await provider.close();
  });

  test('a scripted call ends with the page stored as v1; a new title next turn starts page v2', async () => {
    const repo = new SqliteConversationRepository();
    await repo.init();
    await repo.putConversation(row('c1', 1000));
    const conversations = createLocalConversations({ chooseRepository: () => repo });
    await conversations.init();
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), {
      conversations,
    });
    kit.runtime.send = (request, retry) => sendWithRetry(config, request, retry);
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

    const args = {
      title: 'Build',
      lede: 'The linker runs out of memory',
      status: 'done',
      sections: [{ id: 'cause', heading: 'Cause', html: '<p>ld needs 9 GB</p>' }],
    };
    provider.enqueue({ turn: { toolCalls: [{ name: 'visualize', args }] } });
    provider.enqueue({ turn: { text: 'The build fails because the linker runs out of memory.' } });

    const settings = { model: 'fake-model', visualLevel: 'minimal' as const };
    const sent = await chat.useChatStore.getState().send('c1', { question: 'why does the build fail?' }, settings);
    expect(sent).toBe(true);

    // The model was offered the tool and got the version back.
    const offered = (provider.requests[0]?.body as { tools?: { function: { name: string } }[] }).tools ?? [];
    expect(offered.map((t) => t.function.name)).toContain('visualize');
    const answered = JSON.stringify(provider.requests[1]?.body);
    expect(answered).toContain('Visual v1 \\"Build\\" is showing');

    await conversations.writesSettled('c1');
    const stored = await repo.getConversation('c1');
    const calls = (stored?.toolEvents ?? []).filter((e) => e.name === 'visualize');
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ status: 'done', meta: { version: 1, title: 'Build', mode: 'full' } });
    const meta = calls[0]!.meta as { page: { lede?: string; sections: { id: string }[] } };
    expect(meta.page.lede).toBe('The linker runs out of memory');
    expect(meta.page.sections.map((s) => s.id)).toEqual(['cause']);

    provider.enqueue({
      turn: { toolCalls: [{ name: 'visualize', args: { title: 'Deploy', lede: 'Rolling out', status: 'done' } }] },
    });
    provider.enqueue({ turn: { text: 'Rolling out now.' } });
    expect(await chat.useChatStore.getState().send('c1', { question: 'and the deploy?' }, settings)).toBe(true);
    await conversations.writesSettled('c1');
    const later = ((await repo.getConversation('c1'))?.toolEvents ?? []).filter((e) => e.name === 'visualize');
    expect(later).toHaveLength(2);
    const next = later.find((e) => e.id !== calls[0]!.id)!;
    expect(next.meta).toMatchObject({ version: 2, title: 'Deploy', mode: 'full' });
    expect((next.meta as { page: { sections: unknown[] } }).page.sections).toEqual([]);
  });
});
