/**
 * The page's start-up wiring against the real native half (build/qv-cmd-host: SQLite, the key-value
 * store, workspace and shell commands, the HTTP plugin and the model fetch) and the fake service,
 * whose model gateway answers with scripted turns.
 */
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pngOf, startFakeService, type FakeService } from '../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../test/cmdHost';
import { clearHooksFileCache } from '../agent/hooks/hookFiles';
import { conversationRunManager } from '../agent/run/runManager';
import { createLocalConversations } from '../core/conversations/localConversations';
import { SqliteConversationRepository } from '../core/conversations/sqliteRepository';
import { refreshCapabilities } from '../core/host/nativeHost';
import { uiStore } from '../core/settings/uiStore';
import { loadServiceEnvironments } from '../model/service';
import { registerStartRoutes } from '../shell/startRoutes';
import { startBoardsHost } from '../boards';
import { NO_PROMPT_MODEL } from '../boards/prompt';
import type { BoardRun } from '../boards/runs';
import { boardPromptHook } from '../shell/boards/BoardsHost';
import { createAppServices, type AppServicesOptions } from './appServices';
import { pageServices } from './page';
import { bootSeams } from './seams';
import { deliverEvent, installInternals } from '../core/shell/testing/internals';
import { testModelLayer } from '../model/catalog/testing/testCatalog';
import { PageMemoryStorage } from '../core/boot/persistence';

/** The page under test: each start composes a fresh one, and the boot steps run over it. */
let appServices = pageServices();
const { accountSeam, persistenceSeam, turnEngineSeam } = bootSeams(() => appServices());

if (!cmdHostAvailable) console.warn(`start-up wiring tests skipped: ${cmdHostSkipReason}`);

const CHOICE = { model: 'gpt-fake', groupCode: 'default' };

describe.skipIf(!cmdHostAvailable)('the page wired at start-up', () => {
  let fake: FakeService;
  let host: CmdHost;
  let commands: string[];
  let workspaceRoot: string;

  /** One page start: the main module's route registration, then the boot sequence's steps in order. */
  async function startPage(options: Pick<AppServicesOptions, 'agentCode'> = {}): Promise<void> {
    appServices = pageServices({ conversations: createLocalConversations(), ...options });
    await refreshCapabilities();
    registerStartRoutes();
    accountSeam.startInteractionCounters();
    accountSeam.selectServiceEnvironment({ app: true });
    await loadServiceEnvironments();
    turnEngineSeam.installRunShutdown();
    await appServices().quit.install(appServices().parts.core.storage.flush);
    accountSeam.wireGateways();
    await persistenceSeam.openConversationStore();
    await persistenceSeam.backfillWorkspaceOwnership();
    await appServices().workspacePicker.ensureDefaultWorkspaceOnLaunch();
    await accountSeam.bootstrap();
    await turnEngineSeam.restorePendingQuestions();
  }

  beforeEach(async () => {
    fake = await startFakeService({ users: [{ email: 'user@example.com', password: 'secret', uid: 42 }] });
    host = new CmdHost(['--service-origin', fake.url]);
    commands = [];
    installInternals('cmd-host', 'main', (command, body) => {
      commands.push(command);
      // The test host has no window to close: the acknowledgement is only recorded.
      if (command === 'plugin:app|quit_ack') return Promise.resolve(null);
      return host.call(command, body);
    });
    await startPage();
    const doc = await persistenceSeam.loadWorkspacesDoc();
    workspaceRoot = doc.workspaces[0]!.roots[0]!.path;
  }, 60_000);

  afterEach(async () => {
    const { auth } = appServices();
    await auth
      .getState()
      .logout()
      .catch(() => undefined);
    auth.getState().dispose();
    appServices = pageServices();
    // The hooks file is cached for a moment by source, not by home: each case
    // has a home of its own, so a file read by one must not answer the next.
    clearHooksFileCache();
    await host.close();
    await fake.close();
  });

  async function stored(id: string) {
    const repo = new SqliteConversationRepository();
    await repo.init();
    return repo.getConversation(id);
  }

  async function signIn(): Promise<void> {
    expect(accountSeam.status()).toBe('anonymous');
    await appServices().shell.account.login('user@example.com', 'secret', false);
    expect(accountSeam.status()).toBe('authenticated');
  }

  test('first launch creates one default workspace in the temporary home, kept in the key-value store; the next launch creates none', async () => {
    expect(workspaceRoot.startsWith(host.home)).toBe(true);
    expect(existsSync(workspaceRoot)).toBe(true);
    const doc = await persistenceSeam.loadWorkspacesDoc();
    expect(doc.workspaces).toHaveLength(1);
    expect(doc.currentId).toBe(doc.workspaces[0]!.id);
    const file = join(host.home, '.local/share/com.tarvell.quorvik/workspaces-v2.json');
    expect(JSON.parse(readFileSync(file, 'utf8')).doc.workspaces[0].roots[0].path).toBe(workspaceRoot);

    appServices = pageServices({ conversations: createLocalConversations() });
    appServices();
    await expect(appServices().workspacePicker.ensureDefaultWorkspaceOnLaunch()).resolves.toBe(false);
    expect((await persistenceSeam.loadWorkspacesDoc()).workspaces.map((w) => w.id)).toEqual([doc.currentId]);
  });

  test("sign in, send through the screens' chat services: the scripted model reads a file and answers; the rows are in the database", async () => {
    await signIn();

    writeFileSync(join(workspaceRoot, 'notes.txt'), 'the launch code is 7431\n');
    fake.provider.enqueue(
      {
        turn: {
          text: 'Reading the notes.',
          toolCalls: [{ id: 'read1', name: 'read_file', args: { path: 'notes.txt' } }],
        },
      },
      { turn: { text: 'The launch code is **7431**.', usage: { input: 120, output: 12 } } },
    );

    const chat = appServices().shell.chat;
    expect(chat.ready).toBe(true);
    const id = chat.newSessionId();
    const context = await chat.buildSendContext(CHOICE, id);
    expect(context).toMatchObject({ model: 'gpt-fake', groupCode: 'default', localRuntime: true });
    await expect(
      chat.store.getState().send(id, { question: 'What is the launch code in notes.txt?' }, context),
    ).resolves.toBe(true);

    const messages = chat.store.getState().bySession[id]!;
    expect(messages.map((m) => [m.role, m.status])).toEqual([
      ['user', 'done'],
      ['assistant', 'done'],
    ]);
    expect(String(messages[1]!.content)).toContain('The launch code is **7431**.');

    // The model calls went through the service's gateway with a runtime token, and the file's text reached the model.
    const calls = fake.requestsTo('/v1/chat/completions');
    expect(calls).toHaveLength(2);
    expect(String(calls[0]!.headers.authorization)).toMatch(/^Bearer rk-/);
    // The system prompt describes this machine and the default workspace.
    expect(String(calls[0]!.body.messages[0].content)).toContain(`OS=linux;`);
    expect(String(calls[0]!.body.messages[0].content)).toContain(`(${workspaceRoot})`);
    const toolMessage = (calls[1]!.body.messages as { role: string; tool_call_id?: string; content: unknown }[]).find(
      (m) => m.role === 'tool',
    );
    expect(toolMessage).toMatchObject({ tool_call_id: 'read1' });
    expect(JSON.stringify(toolMessage!.content)).toContain('the launch code is 7431');

    const bundle = await stored(id);
    const workspaceId = (await persistenceSeam.loadWorkspacesDoc()).currentId;
    expect(bundle!.conversation).toMatchObject({
      lastRunStatus: 'done',
      localRuntime: true,
      model: 'gpt-fake',
      workspaceId,
    });
    expect(bundle!.messages.map((m) => [m.role, m.sequence, m.status])).toEqual([
      ['user', 0, 'done'],
      ['assistant', 1, 'done'],
    ]);
    expect(bundle!.messages[1]!.content).toContain('7431');
    expect(bundle!.runs).toEqual([expect.objectContaining({ status: 'done', route: 'local' })]);
    expect(bundle!.toolEvents.map((e) => [e.name, e.status])).toEqual([['read_file', 'done']]);
    // The dispatcher's channel reads the same store: the finished conversation is idle there.
    expect(appServices().chat.dispatchChannel().isBusy(id)).toBe(false);
  }, 60_000);

  test("a turn sent while the agent's code loads waits for it and runs; a failed load fails its turn and the next turn loads again", async () => {
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    const fetches: string[] = [];
    await startPage({
      agentCode: async () => {
        fetches.push('fetch');
        if (fetches.length === 1) throw new Error('Failed to fetch dynamically imported module: localAgent.js');
        await released;
        return import('./localAgent');
      },
    });
    await signIn();
    expect(fetches).toEqual([]);

    const chat = appServices().shell.chat;
    const id = chat.newSessionId();
    const context = await chat.buildSendContext(CHOICE, id);
    await chat.store.getState().send(id, { question: 'Hello?' }, context);
    expect(chat.store.getState().bySession[id]!.at(-1)).toMatchObject({
      role: 'assistant',
      status: 'error',
      error: { message: expect.stringContaining('Failed to fetch dynamically imported module') },
    });
    expect(fake.requestsTo('/v1/chat/completions')).toHaveLength(0);

    fake.provider.enqueue({ turn: { text: 'Hello from the loaded agent.' } });
    const sent = chat.store.getState().send(id, { question: 'Hello again?' }, context);
    await vi.waitFor(() => expect(fetches).toHaveLength(2), { timeout: 20_000 });
    expect(fake.requestsTo('/v1/chat/completions')).toHaveLength(0);
    expect(chat.store.getState().bySession[id]!.at(-1)).toMatchObject({ role: 'assistant', status: 'pending' });
    release();
    await expect(sent).resolves.toBe(true);
    expect(chat.store.getState().bySession[id]!.at(-1)).toMatchObject({ role: 'assistant', status: 'done' });
    expect(String(chat.store.getState().bySession[id]!.at(-1)!.content)).toContain('Hello from the loaded agent.');
    expect(fake.requestsTo('/v1/chat/completions')).toHaveLength(1);
  }, 60_000);

  test('the drawing model chosen in the settings is the one generate_image calls; the picture lands in the workspace', async () => {
    await signIn();
    uiStore.getState().setImageModel('gemini-2.5-flash-image');
    fake.media.images.push({ json: { data: [{ b64_json: pngOf(6, 4).toString('base64') }] } });
    fake.provider.enqueue(
      {
        turn: {
          text: 'Drawing it.',
          toolCalls: [{ id: 'draw1', name: 'generate_image', args: { prompt: 'a small boat', filename: 'boat' } }],
        },
      },
      { turn: { text: 'Saved as images/boat.png.' } },
    );
    const chat = appServices().shell.chat;
    const id = chat.newSessionId();
    const context = await chat.buildSendContext(CHOICE, id);
    expect(context.imageModel).toMatchObject({ model: 'gemini-2.5-flash-image' });
    await chat.store.getState().send(id, { question: 'Draw a small boat' }, context);

    const [request] = fake.requestsTo('/v1/images/generations');
    expect(request?.body).toMatchObject({ model: 'gemini-2.5-flash-image', prompt: 'a small boat' });
    expect(String(request?.headers.authorization)).toMatch(/^Bearer rk-/);
    expect(readFileSync(join(workspaceRoot, 'images', 'boat.png'))).toEqual(pngOf(6, 4));
    const calls = fake.requestsTo('/v1/chat/completions');
    const toolMessage = (calls[1]!.body.messages as { role: string; content: unknown }[]).find(
      (m) => m.role === 'tool',
    );
    expect(JSON.stringify(toolMessage!.content)).toContain('images/boat.png');
    uiStore.getState().setImageModel(undefined);
  }, 60_000);

  test('a prompt hook is judged by a model call through the same gateway: its "ok": false denies the tool call', async () => {
    await signIn();
    writeFileSync(join(workspaceRoot, 'secret.txt'), 'do not read\n');
    mkdirSync(join(host.home, '.quorvik'), { recursive: true });
    writeFileSync(
      join(host.home, '.quorvik', 'hooks.json'),
      JSON.stringify({
        version: 1,
        hooks: {
          PreToolUse: [
            {
              id: 'judge',
              name: 'Secrets judge',
              type: 'prompt',
              matcher: 'read_file',
              prompt: 'Refuse reads of secret files.',
            },
          ],
        },
      }),
    );
    fake.provider.enqueue(
      { turn: { text: '', toolCalls: [{ id: 'r1', name: 'read_file', args: { path: 'secret.txt' } }] } },
      { turn: { text: '{"ok": false, "reason": "secret.txt holds secrets"}' } },
      { turn: { text: 'I may not read it.' } },
    );
    const chat = appServices().shell.chat;
    const id = chat.newSessionId();
    await chat.store.getState().send(id, { question: 'Read secret.txt' }, await chat.buildSendContext(CHOICE, id));

    const calls = fake.requestsTo('/v1/chat/completions');
    expect(calls).toHaveLength(3);
    const judge = calls[1]!.body as {
      model: string;
      temperature?: number;
      tools?: unknown;
      messages: { role: string; content: string }[];
    };
    expect(judge.model).toBe('gpt-fake');
    expect(judge.temperature).toBe(0);
    expect(judge.tools).toBeUndefined();
    expect(judge.messages.map((m) => m.role)).toEqual(['system', 'user']);
    expect(judge.messages[0]!.content).toMatch(/^You are a hook judge/);
    expect(judge.messages[1]!.content).toContain('Refuse reads of secret files.\n\nEvent payload:\n');
    expect(judge.messages[1]!.content).toContain('"tool_name": "read_file"');
    const toolMessage = (calls[2]!.body.messages as { role: string; content: unknown }[]).find(
      (m) => m.role === 'tool',
    );
    expect(JSON.stringify(toolMessage!.content)).toContain('secret.txt holds secrets');
    expect(JSON.stringify(toolMessage!.content)).not.toContain('do not read');
    const run = appServices().hooks.core.runLog.at(-1)!;
    expect(run).toMatchObject({ hookId: 'judge', ok: true, output: { permission: 'deny' } });
  }, 60_000);

  test('a command escalated out of the workspace waits for the screens\' approval prompt in mode "ask", then runs', async () => {
    await signIn();
    // A working folder outside the workspace escalates the command.
    const command = 'echo cleaned > cleaned.txt';
    fake.provider.enqueue(
      { turn: { toolCalls: [{ id: 'sh1', name: 'run_shell', args: { command, cwd: host.home } }] } },
      { turn: { text: 'Left the note.' } },
    );
    const chat = appServices().shell.chat;
    const approvals = appServices().shell.approvals.current();
    const id = chat.newSessionId();
    const sending = chat.store
      .getState()
      .send(id, { question: 'Leave a note in my home folder' }, await chat.buildSendContext(CHOICE, id));

    await vi.waitFor(() => expect(approvals.shell.snapshot()).toBeTruthy(), { timeout: 20_000 });
    expect(approvals.shell.snapshot()!.payload).toMatchObject({
      command,
      risk: 'escalated',
      approvalMode: 'ask',
      sessionId: id,
    });
    // A note sent meanwhile goes to the running turn's inbox and reaches its next model call.
    expect(await chat.store.getState().interject(id, 'Also say hello')).toBe(true);
    await approvals.shell.approve();

    await expect(sending).resolves.toBe(true);
    expect(readFileSync(join(host.home, 'cleaned.txt'), 'utf8')).toBe('cleaned\n');
    const bundle = await stored(id);
    expect(bundle!.toolEvents.map((e) => [e.name, e.status])).toEqual([['run_shell', 'done']]);
    expect(bundle!.messages[1]!.content).toContain('Left the note.');
    const calls = fake.requestsTo('/v1/chat/completions');
    expect(JSON.stringify(calls.at(-1)!.body.messages)).toContain('Also say hello');
  }, 60_000);

  test('quit cancels the running turn, writes its checkpoint before acknowledging; the next start repairs the run and keeps the conversation', async () => {
    await signIn();
    fake.provider.enqueue(
      {
        turn: {
          text: 'Working on it, step one done.',
          toolCalls: [
            {
              id: 'ask1',
              name: 'ask_user_question',
              args: { questions: [{ question: 'Which file?', options: ['a.txt', 'b.txt'] }] },
            },
          ],
        },
      },
      { turn: { text: 'Using a.txt.' } },
    );
    const chat = appServices().shell.chat;
    const questions = appServices().approvals.questions;
    const id = chat.newSessionId();
    const sending = chat.store
      .getState()
      .send(id, { question: 'Pick a file' }, await chat.buildSendContext(CHOICE, id));
    await vi.waitFor(() => expect(questions.pending()).toHaveLength(1), { timeout: 20_000 });
    expect(turnEngineSeam.busySessionIds()).toEqual([id]);

    const before = commands.length;
    deliverEvent('app-will-quit', null);
    await vi.waitFor(() => expect(commands.slice(before)).toContain('plugin:app|quit_ack'), { timeout: 20_000 });
    await sending;
    const quitCommands = commands.slice(before, commands.lastIndexOf('plugin:app|quit_ack'));
    expect(quitCommands.some((c) => c.startsWith('plugin:sql|') || c === 'sql_batch')).toBe(true);
    expect(conversationRunManager.runningSessionIds()).toEqual([]);
    const afterQuit = await stored(id);
    expect(afterQuit!.runs[0]).toMatchObject({ status: 'running' });
    expect(afterQuit!.messages[1]!.content).toContain('step one done');

    // The next start: a new conversation store over the same database repairs the run and asks again.
    const next = createAppServices(
      testModelLayer(undefined, appServices().auth),
      {
        conversations: createLocalConversations(),
        auth: appServices().auth,
        api: appServices().api,
        secrets: appServices().secrets,
        reissueRefreshToken: async () => undefined,
      },
      () => undefined,
      new PageMemoryStorage(),
    );
    await next.conversations.init();
    expect(next.conversations.recoveredAtStartup()).toContain(id);
    expect((await stored(id))!.runs[0]!.status).toBe('interrupted');
    await expect(next.chat.restorePendingQuestions()).resolves.toBe(1);
    expect(next.approvals.questions.pending()).toEqual([expect.objectContaining({ sessionId: id, toolId: 'ask1' })]);
    next.approvals.questions.answer({ 'Which file?': 'a.txt' });
    await vi.waitFor(async () => expect((await stored(id))!.runs[0]!.status).toBe('done'), { timeout: 20_000 });
    const list = await next.conversations.list();
    expect(list.map((row) => row.id)).toContain(id);
    expect((await stored(id))!.messages[1]!.content).toContain('Using a.txt.');
  }, 90_000);

  test("a board's prompt actions run as turns in the board's workspace: new, then the shown one, then in the background; without a model the run is an error", async () => {
    const boardDir = join(workspaceRoot, '.quorvik/skills/brief');
    mkdirSync(boardDir, { recursive: true });
    writeFileSync(join(boardDir, 'SKILL.md'), '---\nname: brief\ndescription: prompts\n---\n');
    writeFileSync(
      join(boardDir, 'board.json'),
      JSON.stringify({
        title: 'Brief',
        actions: [
          { id: 'ask', title: 'Summarise', prompt: 'Summarise notes.txt' },
          { id: 'more', title: 'Go on', prompt: 'And the risks?', session: 'current' },
          { id: 'quiet', title: 'Quietly', prompt: 'Count the files', session: 'background' },
        ],
      }),
    );
    const runtime = appServices().boards;
    expect(runtime.prompts).toBeDefined();
    const shown: string[] = [];
    let pathname = '/chat/new';
    await startBoardsHost(runtime, {
      runPrompt: boardPromptHook(runtime.prompts!, { pathname: () => pathname, show: (id) => shown.push(id) }),
    });
    try {
      const workspaceId = (await persistenceSeam.loadWorkspacesDoc()).currentId!;
      await runtime.host.scan(workspaceId);
      const key = runtime.host.boardsOf(workspaceId).find((b) => b.id === 'brief')!.key;
      await runtime.host.approveBoard(key);
      const finished = async (sessionId: string, messages: number) =>
        vi.waitFor(
          async () => {
            const bundle = (await stored(sessionId))!;
            expect(bundle.messages).toHaveLength(messages);
            expect(bundle.runs.map((r) => r.status)).toEqual(Array(messages / 2).fill('done'));
          },
          { timeout: 20_000 },
        );
      const run = async (action: string) => {
        const result = await runtime.runs.runBoardAction(key, action, {}, { by: 'user' });
        expect(result.status).toBe('done');
        return (result as { record: BoardRun }).record;
      };

      // Signed out there is no model: the run is stored as an error and no conversation is made.
      expect({ status: accountSeam.status(), model: appServices().auth.getState().user?.settings?.model }).toEqual({
        status: 'anonymous',
        model: undefined,
      });
      const before = (await appServices().conversations.list()).length;
      const failed = await run('ask');
      expect(failed).toMatchObject({ status: 'error', errorLine: NO_PROMPT_MODEL });
      expect(failed.fixSessionId).toBeUndefined();
      expect((await appServices().conversations.list()).length).toBe(before);
      expect(shown).toEqual([]);

      await signIn();
      fake.provider.enqueue(
        { turn: { text: 'Nothing in it yet.' } },
        { turn: { text: 'No risks found.' } },
        { turn: { text: 'Three files.' } },
        { turn: { text: 'Fresh start.' } },
      );
      const first = await run('ask');
      const id = first.fixSessionId!;
      expect(first).toMatchObject({ status: 'ok', note: `session ${id}`, action: 'ask' });
      expect(shown).toEqual([id]);
      await finished(id, 2);
      const bundle = (await stored(id))!;
      expect(bundle.conversation).toMatchObject({ workspaceId, title: 'Summarise' });
      expect(bundle.messages.map((m) => [m.role, m.content])).toEqual([
        ['user', 'Summarise notes.txt'],
        ['assistant', expect.stringContaining('Nothing in it yet.')],
      ]);

      // "current" continues the conversation the chat shows.
      pathname = `/chat/${id}`;
      const second = await run('more');
      expect(second.fixSessionId).toBe(id);
      await finished(id, 4);
      expect((await stored(id))!.messages.slice(2).map((m) => m.content)).toEqual([
        'And the risks?',
        expect.stringContaining('No risks found.'),
      ]);

      // "background" makes a new conversation and leaves the shown one in place.
      const third = await run('quiet');
      const quiet = third.fixSessionId!;
      expect(quiet).not.toBe(id);
      expect(shown).toEqual([id, id]);
      await finished(quiet, 2);
      expect((await stored(quiet))!.conversation.workspaceId).toBe(workspaceId);
      expect((await stored(quiet))!.messages[1]!.content).toContain('Three files.');

      // A shown conversation of another workspace is not continued: "current" starts a new one here.
      const otherRoot = join(host.home, 'other');
      mkdirSync(otherRoot);
      const other = await appServices().workspaces.createWorkspace([otherRoot], 'Other');
      await appServices().workspaces.bindSessionWorkspace('elsewhere', other.id);
      pathname = '/chat/elsewhere';
      const fourth = await run('more');
      const fresh = fourth.fixSessionId!;
      expect([id, quiet, 'elsewhere']).not.toContain(fresh);
      await finished(fresh, 2);
      expect((await stored(fresh))!.conversation.workspaceId).toBe(workspaceId);
      expect(await stored('elsewhere')).toBeFalsy();

      // The records are kept newest first with their conversations.
      expect(runtime.runs.runsOf(key).map((r) => [r.action, r.status, r.fixSessionId])).toEqual([
        ['more', 'ok', fresh],
        ['quiet', 'ok', quiet],
        ['more', 'ok', id],
        ['ask', 'ok', id],
        ['ask', 'error', undefined],
      ]);
    } finally {
      runtime.host.stop();
    }
  }, 90_000);
});
