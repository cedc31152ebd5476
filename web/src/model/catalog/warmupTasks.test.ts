import { capabilityCache, diskCache } from './caches';
import { resolveTaskModels } from './binding';
import { imageModelsOfGroup, videoModelsOfGroup } from './groupCatalog';
import { fetchGroups, whenIdle } from './warmup';

/** No gateway knows any model. */
const noGateway = () => undefined;

describe('groups query', () => {
  afterEach(() => {
    diskCache.clear();
    capabilityCache.clear();
  });

  it('asks for capabilities only when a listed group has none cached, and keeps an equal answer', async () => {
    capabilityCache.setUid('u1');
    diskCache.setUid('u1');
    const groups = [{ code: 'default', models: ['a'] }];
    const api = { groups: vi.fn(async () => groups) };
    expect(await fetchGroups(api, 'u1')).toEqual(groups);
    expect(api.groups).toHaveBeenLastCalledWith({ caps: true });
    capabilityCache.put('default', { a: { tools: 1 } });
    const first = diskCache.data('groups');
    expect(await fetchGroups(api, 'u1')).toBe(first);
    expect(api.groups).toHaveBeenLastCalledWith({ caps: false });
  });

  it('runs idle work through the idle callback, else after a short delay', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const idle = vi.fn((cb: () => void) => (cb(), 1));
    whenIdle(run, 2000, { requestIdleCallback: idle });
    expect(idle).toHaveBeenCalledWith(run, { timeout: 2000 });
    const later = vi.fn();
    whenIdle(later, 2000, {});
    vi.advanceTimersByTime(199);
    expect(later).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(later).toHaveBeenCalled();
    vi.useRealTimers();
  });
});

describe('media model lists', () => {
  const user = {
    uid: 'u',
    allModels: ['gpt-image-1.5', 'flux-pro', 'gpt-image-2', 'veo3.1-fast', 'veo3.1', 'gpt-5'].map((model) => ({
      model,
      price: 1,
      type: 'times',
      hiddenInSelect: model === 'veo3.1-fast',
    })),
  };

  it('lists only recommended image models of a "*" group, in the recommended order', () => {
    expect(imageModelsOfGroup({ user, group: { code: 'all', models: ['*'] } }).map((r) => r.model)).toEqual([
      'gpt-image-2',
      'gpt-image-1.5',
    ]);
    expect(
      imageModelsOfGroup({ user, group: { code: 'g', models: ['flux-pro', 'gpt-5'] } }).map((r) => r.model),
    ).toEqual(['flux-pro']);
    expect(imageModelsOfGroup({ user, group: { code: 'gw:relay', models: ['*'] } })).toEqual([]);
  });

  it('lists video models of the table, hidden ones included, in table order', () => {
    expect(
      videoModelsOfGroup({ user, group: { code: 'g', models: ['veo3.1-fast', 'veo3.1', 'gpt-5'] } }).map(
        (r) => r.model,
      ),
    ).toEqual(['veo3.1', 'veo3.1-fast']);
  });
});

describe('task models', () => {
  const user = {
    uid: 'u',
    models: [
      { model: 'main', price: 1 },
      { model: 'other', price: 1 },
      { model: 'claude-haiku-5-5', price: 1 },
    ],
  };

  it('binds the default GUI model only when its group lists it', () => {
    const without = resolveTaskModels({
      user,
      groups: [{ code: 'default', models: ['main'] }],
      model: 'main',
      groupCode: 'default',
      gatewayModel: noGateway,
    });
    expect(without).toBeUndefined();
    const groups = [
      { code: 'default', models: ['main', 'other'] },
      { code: 'claude-code-max', models: ['claude-haiku-5-5'] },
    ];
    const bound = resolveTaskModels({ user, groups, model: 'main', groupCode: 'default', gatewayModel: noGateway });
    expect(bound).toEqual({
      gui: expect.objectContaining({ model: 'claude-haiku-5-5', groupCode: 'claude-code-max' }),
    });
    const fixed = resolveTaskModels({
      user,
      groups,
      model: 'main',
      groupCode: 'default',
      overrides: { compaction: { kind: 'fixed', model: 'other' }, explore: { kind: 'fixed', model: 'main' } },
      gatewayModel: noGateway,
    });
    expect(Object.keys(fixed ?? {}).sort()).toEqual(['compaction', 'gui']);
    expect(fixed?.compaction).toMatchObject({ model: 'other', groupCode: 'default' });
  });
});
