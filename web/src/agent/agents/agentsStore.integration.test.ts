import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { kvDocBackend } from '../../model/catalog';
import { AGENTS_FILE, AGENTS_KEY, AGENTS_STORAGE_KEY, AgentsDocuments } from './agentsPersistence';
import { createAgentsStore } from './agentsStore';

// The agents document through the shell's real key-value store: what a later start of the app reads.

if (!cmdHostAvailable) console.warn(`[agents store] skipped: ${cmdHostSkipReason}`);

const documentsOnHost = () => {
  const backend = kvDocBackend(AGENTS_FILE, AGENTS_KEY, AGENTS_STORAGE_KEY);
  return new AgentsDocuments({ load: () => backend.read(), save: (doc) => backend.write(doc) });
};

describe.skipIf(!cmdHostAvailable)('agents document in "agents.json"', { timeout: 60_000 }, () => {
  let host: CmdHost;
  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(() => host.close());

  test('an own agent, an override and bindings survive into a fresh load', async () => {
    const store = createAgentsStore(documentsOnHost());
    const mine = await store.getState().create({ name: 'Release notes', tools: 'none' });
    await store.getState().update('builtin:coder', { name: 'My coder' });
    await store.getState().bind('conv-1', mine.id);
    await store.getState().bind('conv-2', 'builtin:coder');
    await store.getState().bind('conv-2', null);

    const file = JSON.parse(
      readFileSync(join(host.home, '.local/share/com.tarvell.quorvik', AGENTS_FILE), 'utf8'),
    ) as Record<string, { sessionBindings: unknown }>;
    expect(file[AGENTS_KEY]?.sessionBindings).toEqual({ 'conv-1': mine.id });

    const again = createAgentsStore(documentsOnHost());
    await again.getState().load();
    const doc = again.getState().doc;
    expect(doc.agents).toEqual([expect.objectContaining({ id: mine.id, name: 'Release notes', tools: 'none' })]);
    expect(doc.builtinOverrides['builtin:coder']).toMatchObject({ name: 'My coder' });
    expect(doc.sessionBindings).toEqual({ 'conv-1': mine.id });
  });
});
