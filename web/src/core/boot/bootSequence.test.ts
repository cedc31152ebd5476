import { runBootSequence, type BootSteps } from './bootSequence';

function spySteps(overrides: Partial<BootSteps> = {}) {
  const order: string[] = [];
  const names: (keyof BootSteps)[] = [
    'startInteractionCounters',
    'installGlass',
    'startFormFactorTracking',
    'installPlatformAttributes',
    'installIosViewport',
    'installTitleBar',
    'installAndroidBackHandling',
    'installClipboardBridge',
    'installAutofillGuard',
    'selectServiceEnvironment',
    'installRunShutdown',
    'installQuitHandshake',
    'refreshCapabilities',
    'applyPlatformAttributes',
    'watchMachineChanges',
    'restoreProxyOverride',
    'wireGateways',
    'openConversationStore',
    'backfillWorkspaceOwnership',
    'loadInstalledSkills',
    'ensureDefaultSkills',
    'startRemoteControl',
    'initMobileAutoReattach',
    'ensureDefaultWorkspaceOnLaunch',
    'installDeepLinks',
    'loadServerConfigCopy',
    'loadQuickPromptsSnapshot',
    'getAppVersion',
    'setQuickPromptsVersion',
    'decideCrashScene',
    'replaceRouteWithHome',
    'startConfigHydration',
    'fetchServerConfig',
    'reapplyClientView',
    'fetchQuickPrompts',
    'bootstrapAuth',
    'restorePendingQuestions',
    'render',
    'applySystemBars',
    'startBlackboxRecorder',
    'scheduleIdleWork',
  ];
  const asyncSteps = new Set<string>([
    'refreshCapabilities',
    'restoreProxyOverride',
    'openConversationStore',
    'backfillWorkspaceOwnership',
    'loadInstalledSkills',
    'ensureDefaultSkills',
    'startRemoteControl',
    'initMobileAutoReattach',
    'ensureDefaultWorkspaceOnLaunch',
    'installDeepLinks',
    'startConfigHydration',
    'fetchServerConfig',
    'fetchQuickPrompts',
    'bootstrapAuth',
    'restorePendingQuestions',
  ]);
  const steps = {} as Record<string, unknown>;
  for (const name of names) {
    steps[name] = vi.fn((...args: unknown[]) => {
      order.push(name);
      const custom = overrides[name] as ((...a: unknown[]) => unknown) | undefined;
      if (custom) return custom(...args);
      if (name === 'getAppVersion') return Promise.resolve('1.5.1');
      if (name === 'decideCrashScene') return Promise.resolve({ show: 'none' });
      return asyncSteps.has(name) ? Promise.resolve() : undefined;
    });
  }
  return { steps: steps as unknown as BootSteps, order };
}

const env = (inShell: boolean, booted: string[]) => ({
  inShell,
  requestFrame: (cb: () => void) => cb(),
  markBooted: () => booted.push('booted'),
});

describe('boot sequence', () => {
  test('starts the steps in order and marks the page booted right after the render', async () => {
    const booted: string[] = [];
    const { steps, order } = spySteps();
    await runBootSequence(steps, env(true, booted));
    await new Promise((r) => setTimeout(r, 0));
    const first = (name: string) => order.indexOf(name);
    const sync = [
      'startInteractionCounters',
      'installGlass',
      'startFormFactorTracking',
      'installPlatformAttributes',
      'installIosViewport',
      'installTitleBar',
      'installAndroidBackHandling',
      'installClipboardBridge',
      'installAutofillGuard',
      'selectServiceEnvironment',
      'installRunShutdown',
      'refreshCapabilities',
      'restoreProxyOverride',
      'wireGateways',
      'openConversationStore',
      'loadInstalledSkills',
      'startRemoteControl',
      'initMobileAutoReattach',
      'ensureDefaultWorkspaceOnLaunch',
      'installDeepLinks',
      'loadServerConfigCopy',
      'loadQuickPromptsSnapshot',
      'getAppVersion',
      'decideCrashScene',
      'startConfigHydration',
    ];
    expect(order.slice(0, sync.length + 1).filter((n) => n !== 'installQuitHandshake')).toEqual(sync);
    expect(first('applyPlatformAttributes')).toBeGreaterThan(first('refreshCapabilities'));
    expect(first('backfillWorkspaceOwnership')).toBeGreaterThan(first('openConversationStore'));
    expect(first('ensureDefaultSkills')).toBeGreaterThan(first('loadInstalledSkills'));
    const late = [
      'fetchServerConfig',
      'fetchQuickPrompts',
      'bootstrapAuth',
      'restorePendingQuestions',
      'render',
      'applySystemBars',
    ];
    const positions = late.map(first);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    expect(positions[0]).toBeGreaterThan(first('startConfigHydration'));
    expect(first('scheduleIdleWork')).toBeGreaterThan(first('render'));
    expect(booted).toEqual(['booted']);
    expect(order).toContain('startBlackboxRecorder');
    expect(steps.startBlackboxRecorder).toHaveBeenCalledWith('1.5.1');
    expect(steps.selectServiceEnvironment).toHaveBeenCalledWith({ app: true });
    expect(order).not.toContain('replaceRouteWithHome');
  });

  test('in a plain browser the shell-only steps and the recorder do not run', async () => {
    const booted: string[] = [];
    const { steps, order } = spySteps();
    await runBootSequence(steps, env(false, booted));
    for (const name of [
      'startRemoteControl',
      'installDeepLinks',
      'ensureDefaultWorkspaceOnLaunch',
      'startBlackboxRecorder',
      'installQuitHandshake',
    ]) {
      expect(order).not.toContain(name);
    }
    expect(booted).toEqual(['booted']);
  });

  test('a failed crash-scene decision still renders and boots; "home" replaces the route', async () => {
    const booted: string[] = [];
    const failing = spySteps({ decideCrashScene: () => Promise.reject(new Error('bad record')) });
    await runBootSequence(failing.steps, env(false, booted));
    expect(failing.order).toContain('render');
    expect(booted).toEqual(['booted']);
    const home = spySteps({ decideCrashScene: () => Promise.resolve({ show: 'home' }) });
    await runBootSequence(home.steps, env(false, []));
    expect(home.order.indexOf('replaceRouteWithHome')).toBeLessThan(home.order.indexOf('render'));
  });

  test('render waits for config hydration; failing early steps do not block it', async () => {
    let hydrate: () => void = () => undefined;
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { steps, order } = spySteps({
      startConfigHydration: () => new Promise<void>((r) => (hydrate = r)),
      openConversationStore: () => Promise.reject(new Error('db locked')),
      ensureDefaultWorkspaceOnLaunch: () => Promise.reject(new Error('no folder')),
      refreshCapabilities: () => Promise.reject(new Error('x')),
    });
    const done = runBootSequence(steps, env(true, []));
    await new Promise((r) => setTimeout(r, 0));
    expect(order).not.toContain('render');
    hydrate();
    await done;
    expect(order).toContain('render');
    expect(order).toContain('applyPlatformAttributes');
    expect(error).toHaveBeenCalledWith('local conversation database initialization failed', expect.any(Error));
    expect(warn).toHaveBeenCalledWith('default workspace not ready', expect.any(Error));
  });
});
