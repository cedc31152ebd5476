/**
 * The screens' copy of the agents document. Every edit is three steps: compute the new document,
 * show it at once, save it; the save's change notice then reloads the same document, and edits made
 * elsewhere (another screen, the remote link, a backend swap) arrive the same way.
 */
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isDefaultAgentId, type AgentDefinition } from '../../core/settings/builtinAgents';
import {
  bindSessionAgent,
  createAgent,
  emptyAgentsDoc,
  findAgent,
  forkAgent,
  removeAgent,
  resetBuiltinAgent,
  updateAgent,
  type AgentPatch,
  type AgentsDoc,
  type NewAgentInput,
} from './agentsDocument';
import type { AgentsDocuments } from './agentsPersistence';

export interface AgentsState {
  doc: AgentsDoc;
  loaded: boolean;
  load(): Promise<void>;
  create(input: NewAgentInput): Promise<AgentDefinition>;
  /** A copy of a built-in (with the user's changes) or own agent; nothing for the default or a missing one. */
  fork(id: string): Promise<AgentDefinition | undefined>;
  update(id: string, patch: AgentPatch): Promise<void>;
  remove(id: string): Promise<void>;
  resetBuiltin(id: string): Promise<void>;
  bind(sessionId: string, agentId?: string | null): Promise<void>;
}

export type AgentsStore = StoreApi<AgentsState>;

export function createAgentsStore(documents: AgentsDocuments, now: () => number = Date.now): AgentsStore {
  const store = createStore<AgentsState>()((set, get) => {
    const load = async () => {
      if (get().loaded) return;
      const doc = await documents.load();
      if (!get().loaded) set({ doc, loaded: true });
    };
    // An edit before the first load would start from the empty document and save over the stored one.
    const current = async () => {
      await load();
      return get().doc;
    };
    const commit = async (doc: AgentsDoc) => {
      set({ doc });
      await documents.save(doc);
    };
    return {
      doc: emptyAgentsDoc(),
      loaded: false,
      load,
      async create(input) {
        const made = createAgent(await current(), input, now());
        await commit(made.doc);
        return made.agent;
      },
      async fork(id) {
        const doc = await current();
        const source = findAgent(doc, id);
        if (!source || isDefaultAgentId(id)) return undefined;
        const made = forkAgent(doc, source, now());
        await commit(made.doc);
        return made.agent;
      },
      update: async (id, patch) => commit(updateAgent(await current(), id, patch, now())),
      remove: async (id) => commit(removeAgent(await current(), id)),
      resetBuiltin: async (id) => commit(resetBuiltinAgent(await current(), id)),
      bind: async (sessionId, agentId) => commit(bindSessionAgent(await current(), sessionId, agentId)),
    };
  });
  documents.subscribe(() => {
    void documents.load().then((doc) => store.setState({ doc, loaded: true }));
  });
  return store;
}
