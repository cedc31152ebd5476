import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AgentsDocuments } from '../../agent/agents/agentsPersistence';
import { createAgentsStore, type AgentsStore } from '../../agent/agents/agentsStore';
import type { DocStore } from '../../agent/workspaces/sessionMeta';
import { useUiStore } from '../../view/hooks/useUiStore';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { type SendContext } from '../services';
import { agentServicesOf } from '../../boot/shellServices';
import { Composer } from './Composer';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { unavailableVoiceInput } from '../../core/device/voiceInput';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const thisComputer = activeComputerSwitch();
const noVoice = unavailableVoiceInput('microphone');

// The composer's agent slot over the real agents store: a pick binds the conversation, and the
// first message of a new conversation is built after its binding.

function memoryDocs(): DocStore & { value: unknown } {
  const docs = {
    value: undefined as unknown,
    load: async () => structuredClone(docs.value),
    save: async (doc: unknown) => void (docs.value = structuredClone(doc)),
  };
  return docs;
}

let store: AgentsStore;
let docs: ReturnType<typeof memoryDocs>;
const built: { sessionId: string; agent: string | undefined }[] = [];

beforeEach(async () => {
  built.length = 0;
  useUiStore.setState({ enterToSend: true, midTurnSend: 'interject' });
  docs = memoryDocs();
  store = createAgentsStore(new AgentsDocuments(docs), () => 5);
  await store.getState().load();
  await store.getState().create({ name: 'Release helper', systemPrompt: 'You cut releases.' });
  const agents = agentServicesOf(store);
  shellRoot.install({
    agents,
    chat: {
      store: {
        getState: () =>
          ({
            bySession: {},
            busy: {},
            send: async () => true,
          }) as never,
        subscribe: () => () => undefined,
      },
      // What the real context builder does: look the conversation's agent up when the turn is built.
      buildSendContext: (choice, sessionId): SendContext => {
        built.push({ sessionId, agent: agents.forSession(sessionId)?.name });
        return { ...choice };
      },
      newSessionId: () => 'new-1',
      ready: true,
    },
    models: {
      list: () => [{ model: 'alpha', groupCode: 'default' }],
      current: () => ({ model: 'alpha', groupCode: 'default' }),
      select: () => undefined,
      subscribe: () => () => undefined,
    },
  });
});
afterEach(() => {
  cleanup();
  shellRoot.reset();
});

const trigger = () => screen.getByTestId('composer-agent');

async function pick(name: RegExp) {
  await userEvent.click(trigger());
  const menu = screen.getByRole('menu');
  expect(within(menu).getByText('Choose an Agent for this session')).toBeTruthy();
  await userEvent.click(within(menu).getByRole('menuitemcheckbox', { name }));
}

test('the slot lists every agent with the default marked, and binds an open conversation', async () => {
  render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
    wrapper: shellRoot.Wrapper,
  });
  expect(trigger().getAttribute('aria-label')).toBe('Current Agent General Assistant');
  await userEvent.click(trigger());
  const items = within(screen.getByRole('menu')).getAllByRole('menuitemcheckbox');
  expect(items[0]!.textContent).toBe('✓ General Assistant · Default');
  expect(items.map((i) => i.textContent)).toContain('Release helper');
  await userEvent.click(trigger());
  await pick(/Release helper/);
  expect(trigger().getAttribute('aria-label')).toBe('Current Agent Release helper');
  expect((docs.value as { sessionBindings: Record<string, string> }).sessionBindings.s1).toMatch(/./);
  // Back to the default removes the binding.
  await pick(/General Assistant/);
  expect((docs.value as { sessionBindings: Record<string, string> }).sessionBindings).toEqual({});
});

test('a pick before the conversation exists is bound before its first turn is built', async () => {
  render(<Composer computer={thisComputer} voice={noVoice} sessionId={undefined} variant={LAYOUT_VARIANTS.codex} />, {
    wrapper: shellRoot.Wrapper,
  });
  await pick(/Release helper/);
  expect(trigger().getAttribute('aria-label')).toBe('Current Agent Release helper');
  expect(
    docs.value === undefined || Object.keys((docs.value as { sessionBindings: object }).sessionBindings).length === 0,
  ).toBe(true);
  await userEvent.type(screen.getByTestId('composer-input'), 'ship it{Enter}');
  await vi.waitFor(() => expect(built).toEqual([{ sessionId: 'new-1', agent: 'Release helper' }]));
});
