import { BUILTIN_AGENTS, defaultAgent, isDefaultAgentId } from './builtinAgents';
import {
  pickBestModel,
  resolveAgentModel,
  resolveStrategyModel,
  sameStrategy,
  type CatalogRules,
  type ModelCatalogEntry,
} from './modelStrategy';
import { hasCustomTaskModels, resolveTaskModel, taskModelsSignature } from './taskModels';

const entry = (model: string, extra: Partial<ModelCatalogEntry> = {}): ModelCatalogEntry => ({ model, ...extra });

/** A catalogue whose media models are marked by `func` and whose tool support is the OpenAI format's flag. */
const rules: CatalogRules = {
  isChatModel: (e) => !(e.func ?? []).some((f) => ['video', 'audio', 'image'].includes(f)),
  supportsToolCalls: (cap) => {
    const record = (cap ?? {}) as { tools?: number; by_format?: { openai?: { tools?: number } } };
    return ({ ...record, ...(record.by_format?.openai ?? {}) }.tools ?? 0) === 1;
  },
};

describe('built-in agents', () => {
  test('seven agents in order; plain chat has no prompt, tools or hooks', () => {
    expect(BUILTIN_AGENTS.map((a) => a.id)).toEqual([
      'builtin:general',
      'builtin:researcher',
      'builtin:coder',
      'builtin:analyst',
      'builtin:ops',
      'builtin:translator',
      'builtin:plain',
    ]);
    const plain = BUILTIN_AGENTS[6]!;
    expect([plain.systemPrompt, plain.tools, plain.hooks]).toEqual(['', 'none', false]);
    expect(BUILTIN_AGENTS.slice(0, 6).every((a) => a.systemPrompt.startsWith('You are'))).toBe(true);
    expect(BUILTIN_AGENTS[5]!.systemPrompt).toContain('{{uiLanguage}}');
    expect(defaultAgent().name).toBe('General Assistant');
    expect(isDefaultAgentId('builtin:coder')).toBe(false);
  });
});

describe('model strategies', () => {
  test('fixed falls back to the current model when the group does not list it', () => {
    expect(resolveStrategyModel({ kind: 'fixed', model: 'x' }, 'cur', [entry('y')], rules)).toBe('cur');
    expect(resolveStrategyModel({ kind: 'fixed', model: 'y' }, 'cur', [entry('y')], rules)).toBe('y');
  });

  test('fast-cheap picks the lowest positive price, else the current model', () => {
    const list = [entry('a', { price: 2 }), entry('b', { input_price: 0.5, price: 9 }), entry('c', { price: 0 })];
    expect(resolveStrategyModel({ kind: 'prefer', prefer: 'fast-cheap' }, 'cur', list, rules)).toBe('b');
    expect(
      resolveStrategyModel(
        { kind: 'prefer', prefer: 'fast-cheap' },
        'cur',
        [entry('c', { price: 0 }), entry('d')],
        rules,
      ),
    ).toBe('cur');
  });

  test('code prefers code-family ids over context size; ties keep the earlier entry', () => {
    const list = [entry('plain-large', { max: 128000 }), entry('my-code-model', { max: 64000 })];
    expect(resolveStrategyModel({ kind: 'prefer', prefer: 'code' }, 'cur', list, rules)).toBe('my-code-model');
    expect(pickBestModel([entry('a', { max: 1 }), entry('b', { max: 1 })], (e) => e.max ?? 0, rules)).toBe('a');
  });

  test('hidden, deprecated and non-chat entries are never picked', () => {
    const list = [
      entry('h', { hiddenInSelect: true, max: 9 }),
      entry('d', { deprecated: true, max: 9 }),
      entry('v', { func: ['video'], max: 9 }),
      entry('ok', { max: 1 }),
    ];
    expect(pickBestModel(list, (e) => e.max ?? 0, rules)).toBe('ok');
  });

  test('agent-flagship needs tool calls in the OpenAI format', () => {
    const list = [
      entry('big', { max: 1e6, cap: { tools: 0 } }),
      entry('tools', { max: 1000, cap: { by_format: { openai: { tools: 1 } } } }),
    ];
    expect(resolveStrategyModel({ kind: 'prefer', prefer: 'agent-flagship' }, 'cur', list, rules)).toBe('tools');
  });

  test('a fixed strategy in another group resolves there only when that group lists it', () => {
    const lookup = (g: string) => (g === 'other' ? [entry('m')] : []);
    expect(
      resolveAgentModel(
        { kind: 'fixed', model: 'm', groupCode: 'other' },
        { model: 'cur', groupCode: 'g' },
        lookup,
        rules,
      ),
    ).toEqual({ model: 'm', groupCode: 'other' });
    expect(
      resolveAgentModel(
        { kind: 'fixed', model: 'z', groupCode: 'other' },
        { model: 'cur', groupCode: 'g' },
        lookup,
        rules,
      ),
    ).toEqual({ model: 'cur', groupCode: 'g' });
    expect(sameStrategy({ kind: 'fixed', model: 'm' }, { kind: 'fixed', model: 'm', groupCode: '' })).toBe(true);
  });
});

describe('task models', () => {
  test('defaults give no override except the GUI subagent where its group lists the model', () => {
    const lookup = (g: string) => (g === 'claude-code-max' ? [entry('claude-haiku-5-5')] : []);
    for (const task of ['explore', 'general-purpose', 'compaction', 'guardian'] as const) {
      expect(resolveTaskModel(task, {}, { model: 'cur', groupCode: 'g' }, lookup, rules)).toBeUndefined();
    }
    expect(resolveTaskModel('gui', {}, { model: 'cur', groupCode: 'g' }, lookup, rules)).toEqual({
      model: 'claude-haiku-5-5',
      groupCode: 'claude-code-max',
    });
    expect(resolveTaskModel('gui', {}, { model: 'cur', groupCode: 'claude-code-max' }, lookup, rules)).toEqual({
      model: 'claude-haiku-5-5',
    });
    expect(
      resolveTaskModel('gui', {}, { model: 'claude-haiku-5-5', groupCode: 'claude-code-max' }, lookup, rules),
    ).toBeUndefined();
    expect(resolveTaskModel('gui', {}, { model: 'cur', groupCode: 'g' }, () => [], rules)).toBeUndefined();
  });

  test('the signature names kinds, not preferences', () => {
    expect(taskModelsSignature({})).toBe('explore=current|general-purpose=current|compaction=current|guardian=current');
    const prefer = { explore: { kind: 'prefer', prefer: 'code' } } as const;
    expect(taskModelsSignature(prefer)).toBe(
      'explore=prefer|general-purpose=current|compaction=current|guardian=current',
    );
    expect(taskModelsSignature({ explore: { kind: 'prefer', prefer: 'fast-cheap' } })).toBe(
      taskModelsSignature(prefer),
    );
    expect(hasCustomTaskModels(prefer)).toBe(true);
    expect(taskModelsSignature({ gui: { kind: 'fixed', model: 'm', groupCode: 'g' } })).toBe(
      'explore=current|general-purpose=current|gui=m@g|compaction=current|guardian=current',
    );
  });
});
