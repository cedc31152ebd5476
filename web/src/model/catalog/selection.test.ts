let serverConfig: typeof import('./serverConfig').serverConfig;
let applyModelSelection: typeof import('./selection').applyModelSelection;
let ModelSelections: typeof import('./selection').ModelSelections;

// The server configuration lives for the page: each test reads it from a fresh copy of the modules.
beforeEach(async () => {
  vi.resetModules();
  ({ serverConfig } = await import('./serverConfig'));
  ({ applyModelSelection, ModelSelections } = await import('./selection'));
});

describe('server configuration', () => {
  it('changes only when the normalised record differs, and keeps the record on failure', async () => {
    const api = {
      quorvikConfig: vi.fn(async () => ({
        allowedGroups: ['vip', 'default'],
        defaultGroup: 'vip',
        gateways: { enabled: true },
        telemetry: { sampleRate: 0.5 },
      })),
    };
    const seen: unknown[] = [];
    serverConfig.subscribe((c) => seen.push(c));
    expect(await serverConfig.refresh(api, 1000)).toBe(true);
    expect(await serverConfig.refresh(api, 2000)).toBe(false);
    expect(serverConfig.current()).toEqual({
      allowedGroups: ['vip', 'default'],
      defaultGroup: 'vip',
      defaultModel: '',
      telemetry: { enabled: true, sampleRate: 0.5, disabledEvents: [], flushIntervalS: 30 },
      gatewaysEnabled: true,
    });
    expect(seen).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('quorvik.server-config') ?? '{}').defaultGroup).toBe('vip');
    expect(await serverConfig.refreshIfOlder(api, 5000, 3000)).toBe(false);
    expect(api.quorvikConfig).toHaveBeenCalledTimes(2);
    expect(await serverConfig.refresh({ quorvikConfig: () => Promise.reject(new Error('offline')) }, 9000)).toBe(false);
    expect(serverConfig.current().defaultGroup).toBe('vip');
  });

  it('filters groups in the configured order and admits known gateway groups', async () => {
    await serverConfig.refresh({
      quorvikConfig: async () => ({ allowedGroups: ['b', 'a', 'b'], gateways: { enabled: true } }),
    });
    const known = (code: string) => code === 'gw:relay';
    const groups = [{ code: 'a' }, { code: 'c' }, { code: 'gw:relay' }, { code: 'b' }];
    expect(serverConfig.filterGroups(groups).map((g) => g.code)).toEqual(['b', 'a', 'gw:relay']);
    expect(serverConfig.isGroupAllowed('gw:relay', known)).toBe(true);
    expect(serverConfig.isGroupAllowed('gw:other', known)).toBe(false);
    expect(serverConfig.isGroupAllowed('c', known)).toBe(false);
  });
});

describe('model selection', () => {
  const groups = [
    { code: 'default', models: ['text-embedding-3-small', 'gpt-5'], is_default: true },
    { code: 'vip', models: ['claude-opus-4-5'] },
  ];
  const user = {
    uid: 'u1',
    models: [
      { model: 'gpt-5', price: 1 },
      { model: 'text-embedding-3-small', price: 1 },
      { model: 'claude-opus-4-5', price: 2 },
    ],
  };

  const local = () => new ModelSelections(() => null);

  it('falls back from the local selection to the server default and the first chat model', async () => {
    const selections = local();
    const rules = { selections, gatewayKnown: () => false };
    expect(applyModelSelection(user, groups, rules).settings).toMatchObject({
      groupCode: 'default',
      model: 'gpt-5',
    });
    await serverConfig.refresh({
      quorvikConfig: async () => ({ defaultGroup: 'vip', defaultModel: 'claude-opus-4-5' }),
    });
    expect(applyModelSelection(user, groups, rules).settings).toMatchObject({
      groupCode: 'vip',
      model: 'claude-opus-4-5',
    });
    selections.write('u1', {
      groupCode: 'default',
      model: 'gpt-5',
      modelParams: { 'gpt-5': { reasoningEffort: 'high' } },
    });
    expect(applyModelSelection(user, groups, rules).settings).toEqual({
      groupCode: 'default',
      model: 'gpt-5',
      modelParams: { 'gpt-5': { reasoningEffort: 'high' } },
    });
    expect(localStorage.getItem('quorvik.model-selection.uid')).toBe('u1');
    // Another account does not see u1's selection.
    expect(applyModelSelection({ ...user, uid: 'u2' }, groups, rules).settings?.groupCode).toBe('vip');
  });

  it.each([
    ['a known gateway', true, { groupCode: 'gw:relay', model: 'relay-chat' }],
    ['a gateway that is gone or turned off', false, { groupCode: 'default', model: 'gpt-5' }],
  ])('a gateway model chosen before the restart, with %s', async (_name, known, expected) => {
    await serverConfig.refresh({ quorvikConfig: async () => ({ gateways: { enabled: true } }) });
    const selections = local();
    selections.write('u1', { groupCode: 'gw:relay', model: 'relay-chat' });
    const gatewayKnown = (code: string) => known && code === 'gw:relay';
    expect(applyModelSelection(user, groups, { selections, gatewayKnown }).settings).toMatchObject(expected);
  });

  it("reads and writes the controlled computer's selection while there is one, and this device's again after", () => {
    const desk: Record<string, { model?: string; groupCode?: string }> = {
      u1: { model: 'claude-opus-4-5', groupCode: 'vip' },
    };
    let remote: { read(uid: string): object | undefined; write(uid: string, patch: object): void } | null = {
      read: (uid) => desk[uid],
      write: (uid, patch) => void (desk[uid] = { ...desk[uid], ...patch }),
    };
    const selections = new ModelSelections(() => remote);
    selections.write('u1', { model: 'claude-opus-4-5' });
    expect(applyModelSelection(user, groups, { selections, gatewayKnown: () => false }).settings).toMatchObject({
      groupCode: 'vip',
      model: 'claude-opus-4-5',
    });
    expect(localStorage.getItem('quorvik.model-selection')).toBeNull();
    remote = null;
    expect(selections.read('u1')).toBeUndefined();
    expect(applyModelSelection(user, groups, { selections, gatewayKnown: () => false }).settings?.groupCode).toBe(
      'default',
    );
  });
});
