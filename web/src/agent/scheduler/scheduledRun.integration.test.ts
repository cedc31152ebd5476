/**
 * Scheduled runs as real turns: the engine's run callback over the dispatcher and the chat store,
 * against the real local database and file commands of the test host (build/qv-cmd-host); the
 * model is scripted.
 */
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { LocalConversationStore } from '../../core/conversations/localConversationStore';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import type { PendingInputs } from '../loop/interjections';
import type { NotificationInput } from '../notify/notificationTypes';
import { createChatStore } from '../run/chatStore';
import { ConversationRunManager, createDispatcher } from '../run/runManager';
import { ScriptedModel, makeKit, makeWorkspace, type ScriptedReply } from '../testing/harness';
import type { ChatMessage } from '../../model/types';
import { SchedulerEngine } from './schedulerEngine';
import { createScheduledRun, turnReportOf } from './schedulerRun';
import type { SchedulerDoc } from './schedulerTypes';
import { installInternals } from '../../core/shell/testing/internals';
import { activeComputerSwitch } from '../../core/computer/activeComputer';

if (!cmdHostAvailable) console.warn(`scheduled run integration tests skipped: ${cmdHostSkipReason}`);

vi.setConfig({ testTimeout: 30_000 });

describe.skipIf(!cmdHostAvailable)('scheduled runs as turns', () => {
  let host: CmdHost;

  beforeEach(() => {
    host = new CmdHost();
    installInternals('cmd-host', 'main', (command, body) =>
      command === 'plugin:app|quit_ack' ? Promise.resolve(null) : host.call(command, body),
    );
  });
  afterEach(async () => {
    await host.close();
  });

  async function start(replies: (index: number) => ScriptedReply) {
    const conversations = new LocalConversationStore({ chooseRepository: () => new SqliteConversationRepository() });
    await conversations.init();
    const model = new ScriptedModel((_request, index) => replies(index));
    const root = mkdtempSync(join(tmpdir(), 'qv-sched-ws-'));
    const kit = makeKit(model, makeWorkspace([root], { approvalMode: 'full' }));
    const chat = createChatStore({
      rebindContext: (_sessionId, context) => context,
      computer: activeComputerSwitch(),
      conversations,
      pending: kit.runtime.interjections as PendingInputs,
      runManager: new ConversationRunManager(),
      localAgent: { services: kit.services, runtime: kit.runtime },
      hasNativeHost: () => true,
    });
    const dispatcher = createDispatcher({ channel: () => chat.dispatchChannel() });
    let saved: SchedulerDoc | undefined;
    const engine = new SchedulerEngine({
      store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
    });
    const posted: NotificationInput[] = [];
    engine.setRunCallback(
      createScheduledRun({
        dispatchTurn: (sessionId, input, context) => dispatcher.dispatchTurn(sessionId, input, context),
        turnContext: () => ({ model: 'gpt-fake', groupCode: 'g', localRuntime: true }),
        report: (sessionId) => {
          const messages = chat.useChatStore.getState().bySession[sessionId] ?? [];
          return turnReportOf(messages.filter((m) => m.role === 'assistant').at(-1));
        },
        post: (n) => posted.push(n),
        now: () => Date.now(),
      }),
    );
    await engine.start();
    return { engine, model, root, posted };
  }

  /** The user texts a model request carries, the trigger's own prompt last. */
  const userTexts = (messages: ChatMessage[]) =>
    messages
      .filter((m) => m.role === 'user')
      .map((m) => (typeof m.content === 'string' ? m.content : JSON.stringify(m.content)))
      .filter((text) => /^Trigger \d$/.test(text));

  test.each([
    ['0: no earlier round', 0, ['Trigger 3']],
    ['1: the last round only', 1, ['Trigger 2', 'Trigger 3']],
    ['unset: every round', undefined, ['Trigger 1', 'Trigger 2', 'Trigger 3']],
  ])('history carried %s', async (_, rounds, expected) => {
    const { engine, model } = await start((index) => ({ text: `Answer ${index + 1}` }));
    const task = await engine.createTask({
      name: 'Digest',
      prompt: 'Trigger 1',
      intervalMs: 3_600_000,
      intervalText: '1h',
      sessionId: 'sched-shared',
      ...(rounds !== undefined ? { maxHistoryRounds: rounds } : {}),
    });
    for (const prompt of ['Trigger 1', 'Trigger 2', 'Trigger 3']) {
      await engine.updateTask(task.id, { prompt });
      await (
        await engine.runTaskNow(task.id)
      ).done;
    }
    expect(engine.get(task.id)!.runs.map((r) => r.status)).toEqual(['ok', 'ok', 'ok']);
    expect(userTexts(model.messagesOf(2))).toEqual(expected);
    const answers = model.messagesOf(2).filter((m) => m.role === 'assistant' && /^Answer/.test(String(m.content)));
    expect(answers).toHaveLength(expected.length - 1);
  });

  test('a run lists the files its turn wrote', async () => {
    let root = '';
    const { engine, posted, ...rest } = await start((index) =>
      index === 0
        ? {
            toolCalls: [
              { name: 'write_file', args: { path: join(root, 'report.md'), content: '# Report\n' } },
              { name: 'write_file', args: { path: join(root, 'data.csv'), content: 'a,b\n' } },
            ],
          }
        : { text: 'Wrote the report.' },
    );
    root = rest.root;
    const task = await engine.createTask({
      name: 'Report',
      prompt: 'Write the report',
      intervalMs: 3_600_000,
      intervalText: '1h',
      sessionPerRun: true,
    });
    await (
      await engine.runTaskNow(task.id)
    ).done;
    const run = engine.get(task.id)!.runs[0]!;
    expect(run).toMatchObject({ status: 'ok', toolCount: 2 });
    // The reply without the tool markers the answer carries inline.
    expect(run.summary).toMatch(/Wrote the report\.$/);
    expect(run.summary).not.toContain('<tool_use');
    expect(run.files).toEqual([join(root, 'report.md'), join(root, 'data.csv')]);
    expect(existsSync(run.files![0]!) && readFileSync(run.files![0]!, 'utf8')).toBe('# Report\n');
    expect(posted.map((n) => [n.kind, n.body])).toEqual([
      ['scheduler.done', expect.stringMatching(/Wrote the report\.$/)],
    ]);
  });
});
