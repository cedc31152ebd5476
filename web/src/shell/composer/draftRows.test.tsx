import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import { createLocalConversations, type LocalConversations } from '../../core/conversations/localConversations';
import { MemoryConversationRepository } from '../../core/conversations/memoryRepository';
import type { ConversationRepository } from '../../core/conversations/types';
import { useUiStore } from '../../view/hooks/useUiStore';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { type ChatStoreState } from '../services';
import { Composer } from './Composer';
import { COMPOSER_DRAFTS_KEY, ComposerDrafts } from './composerDrafts';
import { ComposerDraftBook, NewChatDraft } from './draftStore';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { unavailableVoiceInput } from '../../core/device/voiceInput';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const thisComputer = activeComputerSwitch();
const noVoice = unavailableVoiceInput('microphone');

// Conversations that only have a draft, as the composer lists them: on the in-memory repository
// and, where the native test host is built, on the desktop's SQLite database.

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

/** The chat store's part the composer uses; a send starts the turn in the conversation store. */
function installChat(conversations: () => LocalConversations, ids: string[]) {
  const sends: Promise<void>[] = [];
  const state: ChatStoreState = {
    bySession: {},
    busy: {},
    stopping: {},
    load: async () => undefined,
    send: async (sessionId, input) => {
      const started = conversations().startRun({
        sessionId,
        title: input.question,
        model: 'alpha',
        localRuntime: false,
        userMessage: { key: `${sessionId}-u`, role: 'user', content: input.question, status: 'done', timestamp: 1 },
        assistantMessage: { key: `${sessionId}-a`, role: 'assistant', content: '', status: 'pending', timestamp: 1 },
        runId: `${sessionId}-run`,
        sequenceStart: 0,
      });
      sends.push(started);
      await started;
      return true;
    },
    stop: () => undefined,
    regenerate: async () => 'started',
    continueRun: async () => true,
    interject: () => true,
    enqueue: () => true,
    clearLocal: () => undefined,
  };
  shellRoot.install({
    chat: {
      store: { getState: () => state, subscribe: () => () => undefined },
      buildSendContext: (choice) => ({ ...choice }),
      newSessionId: () => ids.shift() ?? 'local-out-of-ids',
      ready: true,
    },
    models: {
      list: () => [{ model: 'alpha', groupCode: 'default' }],
      current: () => ({ model: 'alpha', groupCode: 'default' }),
      select: () => undefined,
      subscribe: () => () => undefined,
    },
  });
  /** The turns started so far, once written. */
  return { sends: () => Promise.all(sends) };
}

interface Page {
  conversations: LocalConversations;
  drafts: ComposerDrafts;
}

const stores: {
  name: string;
  skip: boolean;
  open(): { repository: () => ConversationRepository | undefined; close(): Promise<void> };
}[] = [
  {
    name: 'the in-memory repository',
    skip: false,
    open: () => {
      const repository = new MemoryConversationRepository();
      return { repository: () => repository, close: async () => undefined };
    },
  },
  {
    name: 'the desktop database',
    skip: !cmdHostAvailable,
    open: () => {
      const host = new CmdHost();
      host.attach();
      // Without a chosen repository the store opens the desktop database in the host's HOME.
      return { repository: () => undefined, close: () => host.close() };
    },
  },
];

describe.each(stores)('draft conversation rows on $name', ({ skip, open }) => {
  let database: ReturnType<(typeof stores)[number]['open']>;
  let storage: ReturnType<typeof memoryStorage>;
  let page: Page;
  let ids: string[];
  let chat: ReturnType<typeof installChat>;

  /** A page as after a start: conversation store and drafts read from what the last one kept. */
  async function startPage(): Promise<Page> {
    const chosen = database.repository();
    const conversations = createLocalConversations(chosen ? { chooseRepository: () => chosen } : {});
    await conversations.init();
    const newChat = new NewChatDraft();
    const drafts = new ComposerDrafts({ storage: () => storage, keepNewChatId: true, newChat });
    drafts.setRowWriter({
      save: (id, row) => conversations.saveDraft(id, row),
      discard: (id) => conversations.discardDraft(id),
    });
    shellRoot.install({ chat: { ...shellRoot.shell().chat, drafts: new ComposerDraftBook(drafts, newChat) } });
    return { conversations, drafts };
  }

  const listed = () => page.conversations.snapshot().map((r) => [r.id, r.title, r.lastRunStatus, r.workspaceId]);

  beforeEach(async (context) => {
    if (skip) context.skip();
    useUiStore.setState({ enterToSend: true, midTurnSend: 'interject' });
    database = open();
    storage = memoryStorage();
    ids = ['local-first', 'local-second'];
    chat = installChat(() => page.conversations, ids);
    page = await startPage();
  });

  afterEach(async () => {
    cleanup();
    shellRoot.reset();
    if (database) await database.close();
  });

  const renderNewChat = () => {
    render(
      <Composer
        computer={thisComputer}
        voice={noVoice}
        sessionId={undefined}
        variant={LAYOUT_VARIANTS.codex}
        workspaceId="w1"
      />,
      { wrapper: shellRoot.Wrapper },
    );
    return screen.getByTestId('composer-input') as HTMLTextAreaElement;
  };

  test('typing lists the draft under its id, a changed text retitles it, and emptying it removes the row', async () => {
    const input = renderNewChat();
    await userEvent.type(input, '  Plan the trip');
    // Written by the save that follows typing, without an explicit flush.
    await vi.waitFor(() => expect(listed()).toEqual([['local-first', 'Plan the trip', 'idle', 'w1']]));

    await userEvent.type(input, ' to Oslo');
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(listed()).toEqual([['local-first', 'Plan the trip to Oslo', 'idle', 'w1']]);

    await userEvent.clear(input);
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(listed()).toEqual([]);
    expect(await page.conversations.has('local-first')).toBe(false);
  });

  test('the first send turns the draft row into the conversation with the same id', async () => {
    const input = renderNewChat();
    await userEvent.type(input, 'Draft title');
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(listed()).toEqual([['local-first', 'Draft title', 'idle', 'w1']]);

    await userEvent.clear(input);
    await userEvent.type(input, 'What is the weather{Enter}');
    await vi.waitFor(() => expect(chat.sends()).resolves.toHaveLength(1));
    await chat.sends();
    // The emptied composer after the send does not remove the conversation it became.
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(listed()).toEqual([['local-first', 'What is the weather', 'running', 'w1']]);
    const bundle = await page.conversations.load('local-first');
    expect(bundle?.messages.map((m) => m.content)).toEqual(['What is the weather', '']);

    // The page moved on to a fresh id; its draft is a second row, the sent one is not written again.
    await vi.waitFor(() => expect(input.value).toBe(''));
    await userEvent.type(input, 'Next idea');
    await page.drafts.flush();
    await page.conversations.settleDraft('local-second');
    expect(listed().map((r) => r.slice(0, 3))).toEqual(
      expect.arrayContaining([
        ['local-first', 'What is the weather', 'running'],
        ['local-second', 'Next idea', 'idle'],
      ]),
    );
    expect(listed()).toHaveLength(2);
  });

  test('after a restart the draft row and the new-chat draft are still there, and emptying still removes the row', async () => {
    renderNewChat();
    await userEvent.type(screen.getByTestId('composer-input'), 'Kept across restarts');
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(JSON.parse(storage.items.get(COMPOSER_DRAFTS_KEY)!)).toMatchObject({ newChatId: 'local-first' });
    cleanup();

    page = await startPage();
    expect(listed()).toEqual([['local-first', 'Kept across restarts', 'idle', 'w1']]);
    const input = renderNewChat();
    expect(input.value).toBe('Kept across restarts');

    // Nothing was written in this run yet: the row from the last one goes all the same.
    await userEvent.clear(input);
    await page.drafts.flush();
    await page.conversations.settleDraft('local-first');
    expect(listed()).toEqual([]);
  });

  test('a conversation that has run keeps its row when its composer is typed in and emptied', async () => {
    await page.conversations.saveDraft('ran', { title: 'draft' });
    await page.conversations.startRun({
      sessionId: 'ran',
      title: 'Real question',
      model: 'alpha',
      localRuntime: false,
      userMessage: { key: 'ran-u', role: 'user', content: 'Real question', status: 'done', timestamp: 1 },
      assistantMessage: { key: 'ran-a', role: 'assistant', content: '', status: 'pending', timestamp: 1 },
      runId: 'ran-run',
      sequenceStart: 0,
    });
    render(
      <Composer
        computer={thisComputer}
        voice={noVoice}
        sessionId="ran"
        variant={LAYOUT_VARIANTS.codex}
        workspaceId="w1"
        draftRow={false}
      />,
      { wrapper: shellRoot.Wrapper },
    );
    const input = screen.getByTestId('composer-input');
    await userEvent.type(input, 'more');
    await userEvent.clear(input);
    await page.drafts.flush();
    await page.conversations.settleDraft('ran');
    expect(listed()).toEqual([['ran', 'Real question', 'running', undefined]]);
  });

  test('a draft row opened as a conversation is retitled and removed by its composer', async () => {
    await page.conversations.saveDraft('older-draft', { title: 'Old idea', workspaceId: 'w2' });
    page.drafts.set('older-draft', { text: 'Old idea', files: [] });
    render(
      <Composer
        computer={thisComputer}
        voice={noVoice}
        sessionId="older-draft"
        variant={LAYOUT_VARIANTS.codex}
        workspaceId="w2"
        draftRow
      />,
      { wrapper: shellRoot.Wrapper },
    );
    const input = screen.getByTestId('composer-input') as HTMLTextAreaElement;
    expect(input.value).toBe('Old idea');
    await userEvent.type(input, ', better');
    await page.drafts.flush();
    await page.conversations.settleDraft('older-draft');
    expect(listed()).toEqual([['older-draft', 'Old idea, better', 'idle', 'w2']]);
    await userEvent.clear(input);
    await page.drafts.flush();
    await page.conversations.settleDraft('older-draft');
    expect(listed()).toEqual([]);
  });
});
