/** Shell services for a composer under test: one model, and a chat store that records what is sent. */
import type { ChatServices, SendInput } from '../src/shell/services';
import type { ShellTestRoot } from '../src/shell/testing/shellServices';

/** A composer's services over `store`, with the one model "alpha" to pick. */
export function installComposerChat(root: ShellTestRoot, store: ChatServices['store']): void {
  root.install({
    chat: { store, buildSendContext: (choice) => ({ ...choice }), newSessionId: () => 'new-1', ready: true },
    models: {
      list: () => [{ model: 'alpha', groupCode: 'default' }],
      current: () => ({ model: 'alpha', groupCode: 'default' }),
      select: () => undefined,
      subscribe: () => () => undefined,
    },
  });
}

export function installComposerServices(root: ShellTestRoot): SendInput[] {
  const sent: SendInput[] = [];
  installComposerChat(root, {
    getState: () => ({
      bySession: {},
      busy: {},
      stopping: {},
      load: async () => undefined,
      send: async (_id: string, input: SendInput) => {
        sent.push(input);
        return true;
      },
      stop: () => undefined,
      regenerate: async () => 'started' as const,
      continueRun: async () => true,
      interject: () => true,
      enqueue: () => true,
      clearLocal: () => undefined,
    }),
    subscribe: () => () => undefined,
  });
  return sent;
}
