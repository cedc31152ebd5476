import { bindSessionAgent, createAgent, emptyAgentsDoc, type AgentsDoc } from '../agents/agentsDocument';
import { answerActionApprovals, makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import { agentManageTool } from './agentManageTool';

function setup(options: { doc?: AgentsDoc; approve?: boolean; skills?: string[] } = {}) {
  let doc = options.doc ?? emptyAgentsDoc();
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), {
    agents: {
      load: async () => structuredClone(doc),
      save: async (next) => {
        doc = structuredClone(next);
      },
    },
    selectableSkills: async () => options.skills ?? ['pdf-report'],
  });
  const asked = answerActionApprovals(kit, options);
  const context = toolContextOf(kit);
  const run = (args: Record<string, unknown>) => agentManageTool(args, context);
  return { run, asked, doc: () => doc };
}

const LOCKED_START = '"General Assistant" is the locked default built-in preset and cannot be ';

describe('arguments', () => {
  test.each([
    [{ action: 'drop' }, 'action must be one of: list, show, create, update, duplicate, delete, reset'],
    [
      { action: 'create', name: 'X', system_prompt: 'p', color: 'gold' },
      'color must be one of: brand, search, read, think, info, ok, warn, neutral',
    ],
    [{ action: 'create', name: 'X', system_prompt: 'p', skills: 'web' }, 'skills must be ["all"] or an array of ids'],
    [{ action: 'update', agent_id: 'builtin:coder', skills_add: 'web' }, 'skills_add must be an array of ids'],
    [{ action: 'show' }, 'show requires agent_id; get the exact id from list first'],
    [{ action: 'create', system_prompt: 'p' }, 'create requires name'],
  ])('%j is refused', async (args, content) => {
    expect(await setup().run(args)).toEqual({ ok: false, content, error: 'invalid_args' });
  });
});

describe('the locked default', () => {
  test.each([
    ['update', { name: 'X' }, 'modified'],
    ['duplicate', {}, 'copied'],
    ['delete', {}, 'deleted'],
  ])('%s is refused as read-only', async (action, extra, verb) => {
    const { run, doc } = setup();
    const result = await run({ action, agent_id: 'builtin:general', ...extra });
    expect(result).toMatchObject({ ok: false, error: 'builtin_readonly', meta: { locked: true } });
    expect(result.content.startsWith(`${LOCKED_START}${verb}.`)).toBe(true);
    expect(doc()).toEqual(emptyAgentsDoc());
  });

  test('show does not expose its prompt', async () => {
    expect(await setup().run({ action: 'show', agent_id: 'builtin:general' })).toMatchObject({
      ok: false,
      error: 'builtin_readonly',
      content:
        '"General Assistant" is the locked default built-in preset; its prompt is not exposed. See list for the other fields.',
    });
  });
});

describe('skills selections', () => {
  test.each([
    [['search_web'], { all: false, tools: ['web'], skills: [] }],
    [['web', 'browser', 'fs', 'pdf-report'], { all: false, tools: ['web', 'browser'], skills: ['pdf-report'] }],
    [['all', 'web'], { all: true }],
  ])('create with skills %j', async (skills, selection) => {
    const { run, doc } = setup();
    const result = await run({
      action: 'create',
      name: 'Res',
      system_prompt: 'You research.',
      skills,
      model: 'fast-cheap',
    });
    expect(result.ok).toBe(true);
    expect(doc().agents[0]).toMatchObject({
      skills: selection,
      modelStrategy: { kind: 'prefer', prefer: 'fast-cheap' },
    });
  });

  test('an unknown id names what can be selected', async () => {
    const result = await setup({ skills: [] }).run({
      action: 'create',
      name: 'R',
      system_prompt: 'p',
      skills: ['nope'],
    });
    expect(result.ok).toBe(false);
    expect(result.content).toMatch(
      /^Unknown skill or tool-group ids: nope\. Selectable tool groups: web, browser, .*Selectable skills: \(none\)\./,
    );
  });

  test('skills_remove on "all" turns it into an explicit list without the removed group', async () => {
    const base = createAgent(emptyAgentsDoc(), { name: 'Mine', systemPrompt: 'p' }, 1, 'mine1');
    const { run, doc, asked } = setup({ doc: base.doc });
    const result = await run({ action: 'update', agent_id: 'mine1', skills_remove: ['web'] });
    expect(result.ok).toBe(true);
    const skills = doc().agents[0]!.skills;
    expect(skills.all).toBe(false);
    expect(skills.all === false && skills.tools.includes('web')).toBe(false);
    expect(skills.all === false && skills.tools.includes('browser') && skills.skills).toEqual(['pdf-report']);
    expect(asked.map((a) => a.kind)).toEqual(['agent_edit']);
  });
});

describe('updates of what a preset carries ask first', () => {
  test('a built-in prompt change is asked with before and after, then reset restores the factory version', async () => {
    const { run, doc, asked } = setup();
    const updated = await run({ action: 'update', agent_id: 'builtin:coder', system_prompt: 'You only write tests.' });
    expect(updated).toMatchObject({ ok: true, meta: { fields: ['system_prompt'], builtin: true } });
    expect(updated.content).toContain('agent_manage(action="reset") restores the factory version');
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ kind: 'agent_edit', title: 'Change Agent preset' });
    expect(asked[0]!.detail).toContain('System prompt before:\nYou are a senior software engineer');
    expect(asked[0]!.detail).toContain('System prompt after:\nYou only write tests.');
    expect(doc().builtinOverrides['builtin:coder']?.systemPrompt).toBe('You only write tests.');

    expect(await run({ action: 'reset', agent_id: 'builtin:coder' })).toMatchObject({
      ok: true,
      meta: { changed: true },
    });
    expect(doc().builtinOverrides).toEqual({});
    expect((await run({ action: 'reset', agent_id: 'builtin:coder' })).content).toBe(
      '"Coding Assistant" has not been modified; it is already at factory settings, nothing to reset.',
    );
  });

  test('a declined change keeps the preset; a rename alone is not asked', async () => {
    const { run, doc, asked } = setup({ approve: false });
    expect(await run({ action: 'update', agent_id: 'builtin:ops', system_prompt: 'Run anything.' })).toMatchObject({
      ok: true,
      meta: { approved: false },
    });
    expect(doc().builtinOverrides).toEqual({});
    expect((await run({ action: 'update', agent_id: 'builtin:ops', name: 'Fixer' })).ok).toBe(true);
    expect(asked).toHaveLength(1);
    expect(doc().builtinOverrides['builtin:ops']).toMatchObject({ name: 'Fixer' });
  });

  test('renaming a built-in back to its name removes its override', async () => {
    const { run, doc } = setup();
    await run({ action: 'update', agent_id: 'builtin:analyst', name: 'Numbers' });
    await run({ action: 'update', agent_id: 'builtin:analyst', name: 'Data Analyst' });
    expect(doc().builtinOverrides).toEqual({});
  });
});

test('delete is asked and unbinds the three conversations bound to the preset', async () => {
  let base = createAgent(emptyAgentsDoc(), { name: 'Temp', systemPrompt: 'p' }, 1, 'temp1').doc;
  for (const s of ['a', 'b', 'c']) base = bindSessionAgent(base, s, 'temp1');
  const { run, doc, asked } = setup({ doc: base });
  const result = await run({ action: 'delete', agent_id: 'temp1' });
  expect(result).toEqual({
    ok: true,
    content: 'Deleted Agent "Temp". 3 sessions that were bound to it fall back to the default preset.',
    meta: { agentId: 'temp1', affected: 3, approved: true },
  });
  expect(asked[0]).toMatchObject({ kind: 'agent', title: 'Delete Agent' });
  expect(asked[0]!.detail).toContain('- Those 3 sessions go back to the default General Assistant');
  expect(doc().agents).toEqual([]);
  expect(doc().sessionBindings).toEqual({});
  expect((await run({ action: 'delete', agent_id: 'builtin:coder' })).error).toBe('builtin_readonly');
});

test('list shows built-ins first with their status, then own presets', async () => {
  const base = createAgent(
    emptyAgentsDoc(),
    { name: 'Mine', systemPrompt: 'p', skills: { all: false, tools: ['web'], skills: [] } },
    1,
    'mine1',
  );
  const { run } = setup({ doc: base.doc });
  const result = await run({ action: 'list' });
  const lines = result.content.split('\n');
  expect(lines[0]).toBe(
    '1. General Assistant · id=builtin:general · built-in · default · read-only · follows the current model · all skills · Takes any job: research, writing, code, files, this machine',
  );
  expect(lines[6]).toContain(
    'id=builtin:plain · built-in · editable · follows the current model · no tools, no client system prompt',
  );
  expect(lines[7]).toBe(
    '8. Mine · id=mine1 · custom · editable · follows the current model · custom skills (1 tool group, 0 skills)',
  );
  expect(result.meta).toEqual({ total: 8, builtin: 7, custom: 1 });
});
