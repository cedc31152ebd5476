import { CapabilityCache, DiskCache, CACHE_MAX_AGE_MS } from './caches';
import { canonicalCapability, effortForFormat, defaultEffort } from './capabilities';
import { resolveRequestFormat } from '../capability';
import { memoryDocBackend } from './testing/memoryDocBackend';
import { createCapabilityLoader } from './ensureModelCap';
import { gatewayIdFromHost, uniqueGatewayId, isGatewayGroup } from './gatewayIds';
import { groupModelCatalog, modelSearchScore } from './groupCatalog';
import { modelKind, modelKindRefusal } from './modelKind';
import { pickModelForGroup } from './selection';

describe('gateway ids', () => {
  it.each([
    ['api.alpha.co.uk:8443', 'alpha-co'],
    ['192.168.1.20:3000', '192-168-1-20'],
    ['www.api.io', 'api'],
    ['API.Example.com', 'example'],
    ['localhost:11434', 'localhost'],
    ['---.com', 'gateway'],
  ])('%s gives %s', (host, id) => {
    expect(gatewayIdFromHost(host)).toBe(id);
  });

  it('skips taken and retired ids and parses group codes', () => {
    expect(uniqueGatewayId('relay', ['relay', 'relay-2'])).toBe('relay-3');
    expect(uniqueGatewayId('relay', [])).toBe('relay');
    expect(isGatewayGroup('gw:relay')).toBe(true);
    expect(isGatewayGroup('gw:Relay')).toBe(false);
  });
});

describe('model kinds', () => {
  it.each([
    [{ model: 'gpt-5', func: ['视频'] }, 'video'],
    [{ model: 'x', func: ['语音'] }, 'audio'],
    [{ model: 'x', func: ['绘图'] }, 'image'],
    [{ model: 'gpt-4o', func: ['绘图', '识图'] }, 'chat'],
    [{ model: 'text-embedding-3-small' }, 'other'],
    [{ model: 'BAAI/bge-m3' }, 'other'],
    [{ model: 'veo3.1' }, 'video'],
    [{ model: 'sora-2' }, 'video'],
    [{ model: 'gpt-4o-mini-tts' }, 'audio'],
    [{ model: 'gemini-2.5-flash-image' }, 'image'],
    [{ model: 'flux-pro' }, 'image'],
    [{ model: 'claude-sonnet-4-5' }, 'chat'],
  ])('%o is %s', (row, kind) => {
    expect(modelKind(row)).toBe(kind);
  });

  it('explains why a non-chat model cannot run tools', () => {
    expect(modelKindRefusal('veo3.1', 'video')).toContain('veo3.1 is a video-generation model and cannot run tools');
    expect(modelKindRefusal('gpt-5', 'chat')).toBeUndefined();
  });
});

describe('capability helpers', () => {
  it('resolves requested formats case-insensitively and downgrades unknown ones', () => {
    expect(resolveRequestFormat('Claude', undefined)).toEqual({
      format: 'claude',
      requested: 'claude',
      downgraded: false,
    });
    expect(resolveRequestFormat('Bedrock', undefined)).toEqual({
      format: 'openai',
      requested: 'Bedrock',
      downgraded: true,
    });
    expect(resolveRequestFormat('auto', { formats: 'openai,gemini' }).format).toBe('gemini');
  });

  it('makes equal capabilities equal as JSON', () => {
    const a = canonicalCapability({ tools: 1, formats: 'openai', by_format: { openai: { tools: 1 } } });
    const b = canonicalCapability({
      by_format: { openai: { tools: 1, status: '' } },
      formats: 'openai',
      tools: 1,
      vision: 0,
    });
    expect(JSON.stringify(a)).toBe(JSON.stringify(b));
    expect(Object.keys(a)).toEqual([...Object.keys(a)].sort());
  });

  const adjustable = { reasoning: 1 as const, reasoning_param: 1 as const, reasoning_style: 'thinking_block' };
  it.each([
    ['claude', 'none', adjustable, undefined],
    ['claude', 'high', adjustable, 'high'],
    ['claude', 'high', { ...adjustable, reasoning_style: 'hidden' }, undefined],
    ['responses', 'none', {}, 'none'],
    ['responses', 'low', adjustable, 'low'],
    ['gemini', 'low', {}, undefined],
    ['openai', 'high', { reasoning_param: 1 as const }, undefined],
    ['openai', 'high', adjustable, 'high'],
  ] as const)('%s with %s sends %s', (format, setting, cap, sent) => {
    expect(effortForFormat(setting, cap, format)).toBe(sent);
  });

  it('defaults the effort', () => {
    expect(defaultEffort('off', undefined)).toBe('none');
    expect(defaultEffort(undefined, { reasoning_param: 1 })).toBe('medium');
    expect(defaultEffort(undefined, {})).toBeUndefined();
  });
});

describe('caches', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps capabilities per account for seven days and saves debounced', async () => {
    vi.useFakeTimers();
    let now = 1_000_000;
    const backend = memoryDocBackend();
    const cache = new CapabilityCache({ backend, now: () => now });
    await cache.load();
    cache.setUid('A');
    cache.put('default', { 'gpt-5': { tools: 1 } });
    cache.put('vip', { 'gpt-5': { tools: -1 } });
    expect(backend.writes).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.writes).toBe(1);
    expect(cache.get('A', 'default')?.caps['gpt-5']?.tools).toBe(1);
    expect(cache.get('B', 'default')).toBeUndefined();
    now += CACHE_MAX_AGE_MS + 1;
    expect(cache.get('A', 'default')).toBeUndefined();
    expect(cache.isStale('A', ['default'], 1000)).toBe(true);

    const reloaded = new CapabilityCache({ backend, now: () => 1_000_000 });
    await reloaded.load();
    expect(reloaded.get('A', 'vip')?.caps['gpt-5']?.tools).toBe(-1);
    reloaded.setUid('B');
    expect(reloaded.get('B', 'vip')).toBeUndefined();
    expect(reloaded.get('A', 'vip')).toBeUndefined();
  });

  it('deletes the other account entries of the disk cache on a switch and ignores other versions', async () => {
    const now = 5_000;
    const backend = memoryDocBackend({
      version: 1,
      entries: { userInfo: { at: now, uid: 'A', data: 1 }, groups: { at: now, data: ['g'] } },
    });
    const disk = new DiskCache({ backend, now: () => now, saveDelayMs: 0 });
    await disk.load();
    disk.setUid('A');
    expect(disk.data('userInfo')).toBe(1);
    disk.setUid('B');
    expect(disk.data('userInfo')).toBeUndefined();
    expect(disk.data('groups')).toEqual(['g']);
    await disk.flush();
    await new Promise((r) => setTimeout(r, 5));
    expect((backend.value as { entries: Record<string, unknown> }).entries.userInfo).toBeUndefined();

    const other = new DiskCache({
      backend: memoryDocBackend({ version: 2, entries: { groups: { at: now, data: 1 } } }),
      now: () => now,
    });
    await other.load();
    expect(other.data('groups')).toBeUndefined();
  });

  it('starts empty when the stored document cannot be read', async () => {
    const cache = new CapabilityCache({
      backend: { read: () => Promise.reject(new Error('broken')), write: async () => undefined },
    });
    await cache.load();
    expect(cache.get('', 'default')).toBeUndefined();
  });
});

describe('group catalog', () => {
  const caps = new CapabilityCache({ backend: memoryDocBackend() });
  const user = {
    uid: 'u1',
    allModels: [
      { model: 'gpt-5', price: 2, type: 'token', vendor: 'OpenAI' },
      { model: 'claude-sonnet-4-5', price: 3, type: 'token', vendor: 'Anthropic', cap: { tools: 1 as const } },
      { model: 'gpt-4o', price: 1, type: 'token', deprecated: true },
      { model: 'secret', price: 1, hiddenInSelect: true },
      { model: 'free', price: 0, type: 'token' },
    ],
  };

  it('lists only the priced models of a "*" group with pricing', () => {
    const rows = groupModelCatalog({
      user,
      group: { code: 'vip', models: ['*'], pricing: { 'gpt-5': { input_price: 5 }, 'gpt-4o': { input_price: 1 } } },
      caps,
    });
    expect(rows.map((r) => r.model)).toEqual(['gpt-5', 'gpt-4o']);
    expect(rows[0]).toMatchObject({ price: 5, group_code: 'vip', vendor: 'OpenAI' });
  });

  it('drops hidden, unknown and unpriced models and puts deprecated ones last', () => {
    const rows = groupModelCatalog({
      user,
      group: { code: 'default', models: ['gpt-4o', 'secret', 'nobody', 'free', 'gpt-5', 'claude-sonnet-4-5'] },
      caps,
    });
    expect(rows.map((r) => r.model)).toEqual(['claude-sonnet-4-5', 'gpt-5', 'gpt-4o']);
  });

  it('ranks a search and takes capabilities from the group cache, else the current row', () => {
    const group = { code: 'default', models: ['gpt-5', 'claude-sonnet-4-5', 'gpt-4o'] };
    expect(groupModelCatalog({ user, group, query: 'gpt', caps }).map((r) => r.model)).toEqual(['gpt-4o', 'gpt-5']);
    expect(groupModelCatalog({ user, group, query: 'anthropic', caps }).map((r) => r.model)).toEqual([
      'claude-sonnet-4-5',
    ]);
    expect(groupModelCatalog({ user, group, caps }).find((r) => r.model === 'claude-sonnet-4-5')?.cap).toBeUndefined();
    expect(
      groupModelCatalog({ user, group, isCurrent: true, caps }).find((r) => r.model === 'claude-sonnet-4-5')?.cap,
    ).toEqual({ tools: 1 });
    caps.setUid('u1');
    caps.put('default', { 'gpt-5': { tools: 1 } });
    const cached = groupModelCatalog({ user, group, isCurrent: true, caps });
    expect(cached.find((r) => r.model === 'gpt-5')?.cap?.tools).toBe(1);
    expect(cached.find((r) => r.model === 'claude-sonnet-4-5')?.cap).toBeUndefined();
  });

  it('scores ids, vendors and price types', () => {
    expect(modelSearchScore({ model: 'gpt-5' }, 'GPT-5')).toBe(1000);
    expect(modelSearchScore({ model: 'deepseek', vendor: 'deepseek' }, 'deep')).toBe(600);
    expect(modelSearchScore({ model: 'x', type: 'times' }, '按次')).toBe(30);
  });

  it('picks a remembered model when the next group accepts it', () => {
    expect(
      pickModelForGroup({
        prevModel: 'a',
        prevGroupCode: 'g1',
        nextGroupCode: 'g2',
        nextGroupModels: ['b', 'c'],
        groupModelHistory: { g2: 'c' },
      }),
    ).toEqual({
      model: 'c',
      groupModelHistory: { g1: 'a', g2: 'c' },
    });
    expect(pickModelForGroup({ prevModel: 'b', nextGroupCode: 'g2', nextGroupModels: ['b'] }).model).toBe('b');
    expect(
      pickModelForGroup({
        prevModel: 'z',
        nextGroupCode: 'g2',
        nextGroupModels: ['b', 'c'],
        visibleModels: [{ model: 'c' }],
      }).model,
    ).toBe('c');
  });
});

describe('ensureModelCap', () => {
  it('loads a group once for concurrent callers and answers the model entry', async () => {
    const caps = new CapabilityCache({ backend: memoryDocBackend() });
    caps.setUid('u1');
    let loads = 0;
    let release: () => void = () => undefined;
    const ensureModelCap = createCapabilityLoader({
      currentUser: () => ({ uid: 'u1', group: 'default' }),
      caps,
      loadGroupCaps: (group) => {
        loads += 1;
        return new Promise<void>((resolve) => {
          release = () => {
            caps.put(group, { m1: { tools: 1 } });
            resolve();
          };
        });
      },
    });
    const first = ensureModelCap(undefined, 'm1', undefined);
    const second = ensureModelCap('default', 'm1', undefined);
    await Promise.resolve();
    release();
    expect((await first)?.tools).toBe(1);
    expect((await second)?.tools).toBe(1);
    expect(loads).toBe(1);
  });

  it('fails with the capability text when a load brings nothing, and answers the fallback when signed out', async () => {
    const caps = new CapabilityCache({ backend: memoryDocBackend() });
    caps.setUid('u1');
    const ensureModelCap = createCapabilityLoader({
      currentUser: () => ({ uid: 'u1' }),
      caps,
      loadGroupCaps: async () => undefined,
    });
    await expect(ensureModelCap('vip', 'm1', undefined)).rejects.toThrow(
      'Could not load model capabilities for group “vip”',
    );
    const signedOut = createCapabilityLoader({
      currentUser: () => undefined,
      caps,
      loadGroupCaps: async () => undefined,
    });
    expect(await signedOut('vip', 'm1', { tools: -1 })).toEqual({ tools: -1 });
  });
});
