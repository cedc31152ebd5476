import { BUILTIN_AGENTS } from '../../core/settings/builtinAgents';
import {
  agentForSession,
  bindSessionAgent,
  createAgent,
  emptyAgentsDoc,
  findAgent,
  forkAgent,
  listAgents,
  normalizeAgentsDoc,
  removeAgent,
  resetBuiltinAgent,
  updateAgent,
  type AgentsDoc,
} from './agentsDocument';

const coder = () => findAgent(emptyAgentsDoc(), 'builtin:coder')!;

describe('loading', () => {
  test.each([
    ['not an object', 'text'],
    ['another schema version', { schemaVersion: 2, agents: [{ id: 'a' }] }],
    ['no schema version', { agents: [{ id: 'a' }] }],
  ])('%s gives the empty document', (_name, value) => {
    expect(normalizeAgentsDoc(value)).toEqual(emptyAgentsDoc());
  });

  test('gold becomes brand, skills and overrides are normalised', () => {
    const doc = normalizeAgentsDoc({
      schemaVersion: 1,
      agents: [{ id: 'a1', name: 'Mine', color: 'gold', skills: { all: false, tools: ['web', 'web', 3] } }],
      sessionBindings: 'broken',
      builtinOverrides: {
        'builtin:coder': { skills: { all: true }, icon: 'X' },
        'builtin:analyst': { skills: { all: true }, updatedAt: 5 },
        'builtin:general': { name: 'Never' },
        'builtin:unknown': { name: 'Gone' },
        'builtin:ops': 'not an object',
      },
    });
    expect(doc.agents[0]).toMatchObject({ color: 'brand', skills: { all: false, tools: ['web'], skills: [] } });
    expect(doc.sessionBindings).toEqual({});
    expect(doc.builtinOverrides).toEqual({ 'builtin:coder': { icon: 'X', updatedAt: 0 } });
  });
});

describe('listing and lookup', () => {
  test('seven built-in agents in order on the empty document, then own agents newest first', () => {
    let doc = emptyAgentsDoc();
    expect(listAgents(doc).map((a) => a.id)).toEqual(BUILTIN_AGENTS.map((a) => a.id));
    expect(BUILTIN_AGENTS).toHaveLength(7);
    doc = createAgent(doc, { name: 'Old' }, 100, 'old').doc;
    doc = createAgent(doc, { name: 'New' }, 200, 'new').doc;
    expect(
      listAgents(doc)
        .slice(7)
        .map((a) => a.id),
    ).toEqual(['new', 'old']);
  });

  test('a binding to a removed agent answers nothing', () => {
    let doc = createAgent(emptyAgentsDoc(), { name: 'Temp' }, 1, 'temp').doc;
    doc = bindSessionAgent(doc, 's1', 'temp');
    expect(agentForSession(doc, 's1')?.name).toBe('Temp');
    doc = removeAgent(doc, 'temp');
    expect(agentForSession(doc, 's1')).toBeUndefined();
    expect(agentForSession(bindSessionAgent(doc, 's2', 'ghost'), 's2')).toBeUndefined();
  });
});

describe('create and fork', () => {
  test('create applies limits and defaults', () => {
    const { agent } = createAgent(
      emptyAgentsDoc(),
      { name: '  A name that is far longer than twenty  ', description: 'd'.repeat(80), model: 'm1', tools: 'all' },
      42,
    );
    expect(agent).toMatchObject({
      builtin: false,
      name: 'A name that is far',
      icon: 'Bot',
      color: 'neutral',
      modelStrategy: { kind: 'fixed', model: 'm1' },
      skills: { all: true },
      createdAt: 42,
      updatedAt: 42,
    });
    expect(agent.description).toHaveLength(60);
    expect(agent.id).toMatch(/^[a-z0-9]{16}$/);
    expect('tools' in agent).toBe(false);
    expect(createAgent(emptyAgentsDoc(), { name: '   ' }).agent.name).toBe('Untitled Agent');
  });

  test('fork copies with a cut copy name and the source id', () => {
    const { agent } = forkAgent(emptyAgentsDoc(), coder(), 7, 'copy1');
    expect(agent).toMatchObject({ id: 'copy1', builtin: false, forkedFrom: 'builtin:coder', createdAt: 7 });
    expect(agent.name).toBe('Coding Assistant cop');
    expect(agent.systemPrompt).toBe(coder().systemPrompt);
  });
});

describe('updates', () => {
  test('a built-in change is an override; renaming it back removes the override', () => {
    let doc = updateAgent(emptyAgentsDoc(), 'builtin:coder', { name: 'My coder', tools: 'all' }, 10);
    expect(doc.builtinOverrides['builtin:coder']).toEqual({ name: 'My coder', updatedAt: 10 });
    expect(findAgent(doc, 'builtin:coder')?.name).toBe('My coder');
    doc = updateAgent(doc, 'builtin:coder', { name: 'Coding Assistant' }, 11);
    expect(doc.builtinOverrides).toEqual({});
  });

  test('an empty name keeps the earlier override; reset drops the override', () => {
    let doc = updateAgent(emptyAgentsDoc(), 'builtin:ops', { name: 'Fixer', hooks: false }, 1);
    doc = updateAgent(doc, 'builtin:ops', { name: '  ' }, 2);
    expect(doc.builtinOverrides['builtin:ops']).toEqual({ name: 'Fixer', hooks: false, updatedAt: 2 });
    expect(resetBuiltinAgent(doc, 'builtin:ops').builtinOverrides).toEqual({});
  });

  test('the default agent and unknown ids never change', () => {
    const doc = emptyAgentsDoc();
    expect(updateAgent(doc, 'builtin:general', { name: 'X' })).toBe(doc);
    expect(updateAgent(doc, 'nobody', { name: 'X' })).toBe(doc);
  });

  test('an own agent takes the patch; all tools and hooks on are stored as absent', () => {
    let doc = createAgent(emptyAgentsDoc(), { name: 'Mine', tools: 'none', hooks: false }, 1, 'm').doc;
    doc = updateAgent(doc, 'm', { name: '', tools: 'all', hooks: true, description: 'x'.repeat(70) }, 9);
    const agent = findAgent(doc, 'm')!;
    expect(agent.name).toBe('Mine');
    expect(agent.description).toHaveLength(60);
    expect(['tools' in agent, 'hooks' in agent, agent.updatedAt]).toEqual([false, false, 9]);
  });
});

test('removing an agent bound to three conversations leaves them unbound; built-ins stay', () => {
  let doc: AgentsDoc = createAgent(emptyAgentsDoc(), { name: 'Bound' }, 1, 'b').doc;
  for (const s of ['s1', 's2', 's3']) doc = bindSessionAgent(doc, s, 'b');
  doc = bindSessionAgent(doc, 's4', 'builtin:coder');
  doc = removeAgent(doc, 'b');
  expect(doc.sessionBindings).toEqual({ s4: 'builtin:coder' });
  expect(removeAgent(doc, 'builtin:coder')).toBe(doc);
  expect(bindSessionAgent(doc, 's4', null).sessionBindings).toEqual({});
});
