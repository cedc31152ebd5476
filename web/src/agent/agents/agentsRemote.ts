/**
 * The agents document of this computer for a controlling device: "agents.doc" reads it and
 * "agents.op" {name "saveAgentsDoc", args [document]} replaces it, normalized as any stored copy is.
 */
import type { AgentsDocuments } from './agentsPersistence';
import { normalizeAgentsDoc, type AgentsDoc } from './agentsDocument';

interface Registry {
  register(name: string, handler: (args: unknown) => unknown): () => void;
}

export const AGENTS_DOC_METHOD = 'agents.doc';
export const AGENTS_OP_METHOD = 'agents.op';

export function registerAgentsHostMethods(registry: Registry, agents: AgentsDocuments): () => void {
  const offs = [
    registry.register(AGENTS_DOC_METHOD, () => agents.load()),
    registry.register(AGENTS_OP_METHOD, async (args) => {
      const a = (args && typeof args === 'object' ? args : {}) as { name?: unknown; args?: unknown };
      if (a.name !== 'saveAgentsDoc') throw new Error(`agents op not exposed: ${String(a.name)}`);
      const doc = Array.isArray(a.args) ? (a.args[0] as unknown) : undefined;
      if (!doc || typeof doc !== 'object' || (doc as { schemaVersion?: unknown }).schemaVersion !== 1)
        throw new Error('saveAgentsDoc requires an agents document (schemaVersion 1)');
      await agents.save(normalizeAgentsDoc(doc));
      return null;
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}

/** The controller's source of the document: the controlled computer's copy. */
export function remoteAgentsSource(host: (method: string, args: unknown, idempotent: boolean) => Promise<unknown>) {
  return {
    load: () => host(AGENTS_DOC_METHOD, {}, true),
    save: async (doc: AgentsDoc) => void (await host(AGENTS_OP_METHOD, { name: 'saveAgentsDoc', args: [doc] }, false)),
  };
}
